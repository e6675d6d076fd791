/*
 * Resolves a model name or a bus identifier to an identity, and takes such identifiers apart.
 * IdentityFor tries the table of known models first and falls back to the bus prefix, giving an
 * unlisted device a generic name and the default channel count. Identifiers are held in UTF-16 but
 * compared with the caller's text in UTF-8, so the two conversions below join the sides.
 */
#include "hardware/identity/InterfaceIdentity.h"

namespace hardware {

const std::vector<std::pair<std::string, InterfaceIdentity>>& KnownModels() {
  static const std::vector<std::pair<std::string, InterfaceIdentity>> models = {
      {"usb", {u"USB\\VID_2B2B&PID_0101", "Tessaro 8 USB", Bus::kUSB}},
      {"usb2", {u"USB\\VID_2B2B&PID_0102", "Tessaro 2 USB", Bus::kUSB, 2}},
      {"usb6", {u"USB\\VID_2B2B&PID_0106", "Tessaro 6 USB", Bus::kUSB, 6}},
      {"pcie", {u"PCI\\VEN_2B2B&DEV_0009", "Tessaro 16 Thunderbolt", Bus::kPCIExpress}},
      // The first revision, without MIDI.
      {"pcie-nomidi", {u"PCI\\VEN_2B2B&DEV_0201", "Tessaro 16 Thunderbolt", Bus::kPCIExpress}},
  };
  return models;
}

// Only the first occurrence of the key counts, and exactly four digits are read: after "PID_" in
// "PID_0106" the value goes 0, 1, 16, 262. A field of zero and a missing or malformed one look the
// same to the caller.
std::uint16_t HardwareIdField(const std::u16string& hardwareId, const std::u16string& key) {
  auto at = hardwareId.find(key);
  if (at == std::u16string::npos || at + key.size() + 4 > hardwareId.size()) return 0;
  std::uint16_t value = 0;
  for (size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
    const char16_t c = hardwareId[i];
    const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                      : c >= u'A' && c <= u'F' ? c - u'A' + 10
                      : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                               : -1;
    if (digit < 0) return 0;
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16(const std::string& text) {
  // Identifiers and model names are ASCII.
  return std::u16string(text.begin(), text.end());
}

std::optional<InterfaceIdentity> IdentityFor(const std::string& modelOrHardwareId) {
  for (const auto& [name, identity] : KnownModels()) {
    if (name == modelOrHardwareId || Utf8(identity.hardwareId) == modelOrHardwareId) return identity;
  }
  // Utf16 widens byte by byte, which is right only for ASCII, so control characters and bytes from
  // 0x7F up are refused before it is called.
  for (char c : modelOrHardwareId) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
  }
  if (modelOrHardwareId.rfind("USB\\", 0) == 0) {
    return InterfaceIdentity{Utf16(modelOrHardwareId), "USB interface", Bus::kUSB};
  }
  if (modelOrHardwareId.rfind("PCI\\", 0) == 0) {
    return InterfaceIdentity{Utf16(modelOrHardwareId), "PCI Express interface", Bus::kPCIExpress};
  }
  return std::nullopt;
}

}  // namespace hardware
