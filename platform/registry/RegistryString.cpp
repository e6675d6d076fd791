/*
 * Converts between UTF-16 text and the raw bytes of a registry value, terminator included.
 */
#include "platform/registry/RegistryString.h"

#include <cstring>

namespace platform::registry {

RegistryValue StringValue(std::u16string_view text) {
  // The bytes start as zero, so the unit not copied over is the terminator: "ab" takes 6 bytes.
  RegistryValue value{kTypeString, std::vector<std::byte>((text.size() + 1) * sizeof(char16_t))};
  std::memcpy(value.data.data(), text.data(), text.size() * sizeof(char16_t));
  return value;
}

std::optional<std::u16string> StringOf(const RegistryValue& value) {
  if (value.type != kTypeString && value.type != kTypeExpandString) return std::nullopt;
  // An odd last byte is dropped.
  std::u16string text(value.data.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), value.data.data(), text.size() * sizeof(char16_t));
  if (const auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  return text;
}

}  // namespace platform::registry
