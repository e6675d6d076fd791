#include "platform/com/ClassRegistry.h"

#include <cstring>

#include "platform/registry/RegistryStore.h"
#include "platform/win32/WideString.h"

namespace platform::com {

std::string ClassKeyPath(REFCLSID clsid) {
  return registry::JoinKeyPath(registry::JoinKeyPath(kClassesRootPath, "CLSID"), GuidText(clsid));
}

std::string InprocServerKeyPath(REFCLSID clsid) { return registry::JoinKeyPath(ClassKeyPath(clsid), "InprocServer32"); }

bool SetTextValue(std::string_view keyPath, std::string_view name, std::string_view text) {
  std::u16string wide = win32::Utf8ToWide(text);
  registry::RegistryValue value{registry::kTypeString, {}};
  value.data.resize((wide.size() + 1) * sizeof(char16_t));
  std::memcpy(value.data.data(), wide.c_str(), value.data.size());
  registry::RegistryStore store;
  return store.CreateKey(keyPath) && store.SetValue(keyPath, name, value);
}

std::optional<std::string> GetTextValue(std::string_view keyPath, std::string_view name) {
  auto value = registry::RegistryStore().GetValue(keyPath, name);
  if (!value || (value->type != registry::kTypeString && value->type != registry::kTypeExpandString)) {
    return std::nullopt;
  }
  std::u16string wide(value->data.size() / sizeof(char16_t), u'\0');
  std::memcpy(wide.data(), value->data.data(), wide.size() * sizeof(char16_t));
  if (auto end = wide.find(u'\0'); end != std::u16string::npos) wide.resize(end);
  return win32::WideToUtf8(wide);
}

}  // namespace platform::com
