#pragma once
// Who a simulated interface is and where it sits: its hardware identifier as
// its bus reports it, its model name, and the bus. The bus front ends (PCI
// Express, USB) attach the device model to the bus stand-ins by this identity.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware/identity/ComputerChannels.h"

namespace hardware {

enum class Bus { kUSB, kPCIExpress };

struct InterfaceIdentity {
  std::u16string hardwareId;  // "USB\VID_2B2B&PID_0101", "PCI\VEN_2B2B&DEV_0009"
  std::string modelName;
  Bus bus;
  // Channels each way between the interface and the computer.
  std::uint32_t channels = kComputerChannels;
};

// The models of the family the rig can plug, by name ("usb", "pcie", the
// smaller USB interfaces "usb2" and "usb6", and "pcie-nomidi", the PCI Express
// interface's first revision, without MIDI).
const std::vector<std::pair<std::string, InterfaceIdentity>>& KnownModels();

// The identity behind a model name or a hardware identifier; a hardware
// identifier outside the family is taken as it is when it names a known bus
// ("USB\..." or "PCI\..."). None for anything else.
std::optional<InterfaceIdentity> IdentityFor(const std::string& modelOrHardwareId);

// The four hex digits after `key` in a hardware identifier (key "DEV_" in
// "PCI\VEN_2B2B&DEV_0009" gives 9); 0 when there are none.
std::uint16_t HardwareIdField(const std::u16string& hardwareId, const std::u16string& key);

std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);

}  // namespace hardware
