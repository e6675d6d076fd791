#pragma once
// The descriptors the simulated interface reports on USB: one configuration
// with a vendor command interface, a MIDI interface, the audio class control
// interface with its interrupt endpoint, and two streaming interfaces (input,
// output) of the audio class or of the vendor, as the connection mode asks.
// The layouts are the interface's own copy, kept apart from the bus
// stand-in's on purpose, so a misreading on either side shows end to end.

#include <cstdint>
#include <string>
#include <vector>

namespace hardware::usb {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kVendorId = 0x2B2B;
inline constexpr std::uint8_t kCommandOut = 0x01;
inline constexpr std::uint8_t kCommandIn = 0x81;
inline constexpr std::uint8_t kMidiOut = 0x02;
inline constexpr std::uint8_t kMidiIn = 0x82;
inline constexpr std::uint8_t kInterruptIn = 0x83;
inline constexpr std::uint8_t kAudioIn = 0x84;
inline constexpr std::uint8_t kAudioOut = 0x04;
inline constexpr std::uint16_t kInterruptPacketBytes = 6;
inline constexpr std::uint8_t kProductString = 2;
inline constexpr std::uint8_t kSerialString = 3;

struct UsbModel {
  std::uint16_t productId = 0x0101;
  std::uint16_t bcdUSB = 0x0200;
  std::uint16_t bcdDevice = 0x0200;
  // 1: audio class streaming; 2 and 3: vendor streaming (3 on a USB 3 device).
  int connectionMode = 1;
  std::uint32_t channels = 32;
  std::uint16_t commandPacketBytes = 512;
  std::string product = "Tessaro 8 USB";
  // Faults of a broken device: a second configuration, more interfaces than a host takes.
  std::uint8_t configurations = 1;
  std::uint8_t extraInterfaces = 0;
};

Bytes DeviceDescriptor(const UsbModel& model);
Bytes ConfigurationDescriptor(const UsbModel& model);
// A string descriptor of UTF-16 text; index 0 lists the one language.
Bytes StringDescriptor(const std::string& text);
Bytes LanguageDescriptor();
// The interface numbers of the streaming interfaces.
inline constexpr std::uint8_t kStreamingInputInterface = 3;
inline constexpr std::uint8_t kStreamingOutputInterface = 4;

}  // namespace hardware::usb
