#include "HTTPProxy/DatastorePassword.h"

#include <fstream>

#include "platform/root/SystemRoot.h"

namespace HTTPProxy {

std::string DatastorePassword() {
  std::ifstream setting(platform::SystemRoot() / "settings" / "datastore_password");
  std::string password;
  if (setting && std::getline(setting, password) && !password.empty()) {
    return password;
  }
  return kDefaultDatastorePassword;
}

}  // namespace HTTPProxy
