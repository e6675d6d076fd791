#pragma once
// The identifier of a device parameter: type << 24 | index << 16 | sub << 8 | param.

#include <cstdint>

using ValueID = std::uint32_t;

enum ValueType : std::uint32_t {
  kValueInput = 1,
  kValueMix = 2,  // index the bus, sub the input
  kValueBus = 3,
  kValueOutput = 4,
  kValueMixerGlobal = 5,
  kValueToolGlobal = 6,
  kValueDeviceRecord = 7,
  kValueName = 8,
};

constexpr ValueID MakeValueID(std::uint32_t type, std::uint32_t index, std::uint32_t sub, std::uint32_t param) {
  return (type & 0xFF) << 24 | (index & 0xFF) << 16 | (sub & 0xFF) << 8 | (param & 0xFF);
}
constexpr std::uint32_t ValueIDType(ValueID id) { return id >> 24 & 0xFF; }
constexpr std::uint32_t ValueIDIndex(ValueID id) { return id >> 16 & 0xFF; }
constexpr std::uint32_t ValueIDSub(ValueID id) { return id >> 8 & 0xFF; }
constexpr std::uint32_t ValueIDParam(ValueID id) { return id & 0xFF; }
