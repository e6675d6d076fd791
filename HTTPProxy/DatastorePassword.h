#pragma once
// The password that every write to an interface's datastore carries in the
// "Unsecure-Auth-QUVO" header. It is a setting with a default, not a constant,
// so a site can change it; never log it or show it.

#include <string>

namespace HTTPProxy {

inline constexpr const char* kDatastorePasswordHeader = "Unsecure-Auth-QUVO";
inline constexpr const char* kDefaultDatastorePassword = "harbor2719";

// The setting's value: the first line of <system root>/settings/datastore_password
// when that file exists and the line is not empty, else the default.
std::string DatastorePassword();

}  // namespace HTTPProxy
