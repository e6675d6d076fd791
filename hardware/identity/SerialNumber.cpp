/*
 * Checks a serial number and folds it to lower case in a single pass, so serials that differ only
 * in letter case give the same identifier.
 */
#include "hardware/identity/SerialNumber.h"

namespace hardware {

std::optional<std::string> IdentifierOfSerial(const std::string& serial) {
  if (serial.size() != kSerialNumberLength) return std::nullopt;
  std::string identifier;
  for (const char c : serial) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!digit && !lower && !upper) return std::nullopt;
    identifier += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return identifier;
}

}  // namespace hardware
