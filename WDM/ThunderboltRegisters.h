#pragma once
// The PCI Express interface's register windows and the configuration-space
// words the provider reads. Every register is 32 bits wide.

#include "platform/base/WindowsTypes.h"

namespace thunderbolt_reg {

inline constexpr ULONG kRegisterBytes = 4;

// Window 0.
inline constexpr ULONG kDoorbell = 0x000;       // packet length in the command buffer, rounded up to 32
inline constexpr ULONG kSlotCount = 0x400;      // response slots
inline constexpr ULONG kCommandBuffer = 0x404;  // physical addresses (low 32 bits) from here on
inline constexpr ULONG kPositionRing = 0x408;
inline constexpr ULONG kResponseSlot0 = 0x40C;  // one register per slot
inline constexpr ULONG kMidiRing = 0x42C;
inline constexpr ULONG kMidiEntryCount = 0x430;

// Window 1.
inline constexpr ULONG kMidiOut = 0x000;  // one USB-MIDI event packet

}  // namespace thunderbolt_reg

namespace pci_config {

inline constexpr ULONG kVendorId = 0;
inline constexpr ULONG kDeviceId = 2;
// What a configuration read gives once the device is gone.
inline constexpr USHORT kNoDevice = 0xFFFF;
// The device identifier of interfaces that carry MIDI.
inline constexpr USHORT kMidiDeviceId = 9;

}  // namespace pci_config
