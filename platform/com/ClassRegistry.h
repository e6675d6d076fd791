#pragma once
// Where the registry keeps COM classes and how their text values are stored.
// The classes root of the system is the "SOFTWARE\Classes" key of the local
// machine; text values are REG_SZ: UTF-16 with a terminating zero.

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/Guid.h"
#include "platform/registry/RegistryStore.h"

namespace platform::com {

inline constexpr const char* kClassesRootPath = registry::kClassesRootKeyPath;

// "<classes root>\CLSID\{...}".
std::string ClassKeyPath(REFCLSID clsid);
// The class key's "InprocServer32" subkey: its default value is the server's file.
std::string InprocServerKeyPath(REFCLSID clsid);

// Creates the key when it is missing. The default value has the empty name.
bool SetTextValue(std::string_view keyPath, std::string_view name, std::string_view text);
// Nothing when the key or value is missing or is not text.
std::optional<std::string> GetTextValue(std::string_view keyPath, std::string_view name);

}  // namespace platform::com
