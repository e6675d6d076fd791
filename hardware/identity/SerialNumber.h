#pragma once
// An interface's serial number, printed on its label and reported by the
// interface itself: 16 letters or digits. The system names the interface by
// it, in lower case, wherever it reports the serial (its identifier), so an
// interface pulled and plugged again is the same interface to every program.

#include <cstddef>
#include <optional>
#include <string>

namespace hardware {

inline constexpr std::size_t kSerialNumberLength = 16;

// The identifier an interface with the serial number `serial` reports; none
// when `serial` is not 16 letters or digits.
std::optional<std::string> IdentifierOfSerial(const std::string& serial);

}  // namespace hardware
