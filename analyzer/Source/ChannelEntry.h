#pragma once
// One input channel of the open capture driver, as the input menus list it.

#include <cstdint>

#include "analyzer/framework/UString.h"

struct ChannelEntry {
  std::int32_t group = 65535;
  std::int32_t groupAgain = 65535;
  std::int32_t channel = 65535;
  // The driver's buffer index of the input.
  std::int32_t bufferIndex = 65535;
  UString name;
  bool none = true;

  // Stands for "no input".
  static ChannelEntry None() { return ChannelEntry{}; }
  // Equal when the four numbers and the name are.
  bool SameChannel(const ChannelEntry& other) const {
    return group == other.group && groupAgain == other.groupAgain && channel == other.channel &&
           bufferIndex == other.bufferIndex && name == other.name;
  }
};
