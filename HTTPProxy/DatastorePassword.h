#pragma once
// The password that every write to an interface's datastore carries in the
// "Unsecure-Auth-QUVO" header. It is a setting with a default, not a constant,
// so a site can change it; never log it or show it.

#include <string>

namespace HTTPProxy {

inline constexpr const char* kDatastorePasswordHeader = "Unsecure-Auth-QUVO";
inline constexpr const char* kDefaultDatastorePassword = "harbor2719";

// Where the setting lives: a string value under the local machine's key.
inline constexpr const char16_t* kDatastorePasswordKey = u"SOFTWARE\\Quvo\\Tessaro";
inline constexpr const char16_t* kDatastorePasswordValue = u"DatastorePassword";

// The setting's value when it is a non-empty string, else the default.
std::string DatastorePassword();

}  // namespace HTTPProxy
