#pragma once
// A command from a menu item, an accelerator or a pop-up menu.

#include <cstdint>

namespace Grandel {

struct Command {
  std::int16_t high;
  std::int16_t low;

  // As a menu item's Win32 item data keeps it: (high << 16) | low.
  std::uint32_t ItemData() const {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) | static_cast<std::uint16_t>(low);
  }
  static Command FromItemData(std::uint32_t data) {
    return Command{static_cast<std::int16_t>(data >> 16), static_cast<std::int16_t>(data & 0xFFFF)};
  }
  bool operator==(const Command&) const = default;
};

}  // namespace Grandel
