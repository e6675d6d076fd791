/*
 * Builds the registry paths of COM classes and converts their text between the program's UTF-8 and
 * the wide strings the registry holds.
 */
#include "platform/com/ClassRegistry.h"


#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryString.h"
#include "platform/win32/WideString.h"

namespace platform::com {

std::string ClassKeyPath(REFCLSID clsid) {
  return registry::JoinKeyPath(registry::JoinKeyPath(kClassesRootPath, "CLSID"), GuidText(clsid));
}

std::string InprocServerKeyPath(REFCLSID clsid) { return registry::JoinKeyPath(ClassKeyPath(clsid), "InprocServer32"); }

bool SetTextValue(std::string_view keyPath, std::string_view name, std::string_view text) {
  registry::RegistryStore store;
  // The key must exist before its value is written; if creating it fails, the write is skipped and
  // the result is false.
  return store.CreateKey(keyPath) && store.SetValue(keyPath, name, registry::StringValue(win32::Utf8ToWide(text)));
}

std::optional<std::string> GetTextValue(std::string_view keyPath, std::string_view name) {
  const auto value = registry::RegistryStore().GetValue(keyPath, name);
  // A missing value and one that is not text both end up as an empty optional here.
  const auto text = value ? registry::StringOf(*value) : std::nullopt;
  if (!text) return std::nullopt;
  return win32::WideToUtf8(*text);
}

}  // namespace platform::com
