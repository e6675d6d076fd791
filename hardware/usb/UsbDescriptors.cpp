/*
 * Builds the device, configuration, string and language descriptors as plain bytes from a
 * UsbModel, with no state kept between calls. The configuration is put together body first,
 * interface and endpoint records in the order the host reads them, because the header in front
 * needs the finished length and the interface count. Small helpers append each record, and 16-bit
 * fields go out low byte first.
 */
#include "hardware/usb/UsbDescriptors.h"

#include <algorithm>

namespace hardware::usb {

namespace {

constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kStringType = 3;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::uint8_t kIsochronous = 1;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;

struct Triple {
  std::uint8_t cls, subclass, protocol;
};
constexpr Triple kCommands{0xFF, 0x04, 0x01};
constexpr Triple kMidi{0x01, 0x03, 0x00};
constexpr Triple kAudioControl{0x01, 0x01, 0x20};
constexpr Triple kClassStreaming{0x01, 0x02, 0x20};
constexpr Triple kVendorStreaming{0xFF, 0x04, 0x02};

void Put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Interface(Bytes& out, std::uint8_t number, std::uint8_t alternate, std::uint8_t endpoints, Triple triple) {
  out.insert(out.end(),
             {9, kInterfaceType, number, alternate, endpoints, triple.cls, triple.subclass, triple.protocol, 0});
}

void Endpoint(Bytes& out, std::uint8_t address, std::uint8_t type, std::uint16_t packetBytes, std::uint8_t interval) {
  out.insert(out.end(), {7, kEndpointType, address, type});
  Put16(out, packetBytes);
  out.push_back(interval);
}

}  // namespace

// The pieces must add up to the 18 announced in the first byte: 2 + 2 + 4 + 2 + 2 + 2 + 4.
Bytes DeviceDescriptor(const UsbModel& model) {
  Bytes out{18, kDeviceType};
  Put16(out, model.bcdUSB);
  out.insert(out.end(), {0xEF, 0x02, 0x01, 64});
  Put16(out, kVendorId);
  Put16(out, model.productId);
  Put16(out, model.bcdDevice);
  out.insert(out.end(), {0, kProductString, kSerialString, model.configurations});
  return out;
}

Bytes ConfigurationDescriptor(const UsbModel& model) {
  Bytes body;
  Interface(body, 0, 0, 2, kCommands);
  Endpoint(body, kCommandOut, kBulk, model.commandPacketBytes, 0);
  Endpoint(body, kCommandIn, kBulk, model.commandPacketBytes, 0);
  Interface(body, 1, 0, 2, kMidi);
  Endpoint(body, kMidiOut, kBulk, 512, 0);
  Endpoint(body, kMidiIn, kBulk, 512, 0);
  Interface(body, 2, 0, 1, kAudioControl);
  Endpoint(body, kInterruptIn, kInterrupt, kInterruptPacketBytes, 4);
  const Triple streaming = model.connectionMode == 1 ? kClassStreaming : kVendorStreaming;
  // Room for the most frames one microframe carries at the highest rate.
  const auto audioPacketBytes = static_cast<std::uint16_t>(std::min<std::uint32_t>(3 * model.channels * 25, 0xFFFF));
  // Alternate 0 has no endpoint, so an idle stream carries no packets; alternate 1 adds the
  // isochronous one. With 32 channels its packet size is 3 * 32 * 25 = 2400 bytes.
  Interface(body, kStreamingInputInterface, 0, 0, streaming);
  Interface(body, kStreamingInputInterface, 1, 1, streaming);
  Endpoint(body, kAudioIn, kIsochronous, audioPacketBytes, 1);
  Interface(body, kStreamingOutputInterface, 0, 0, streaming);
  Interface(body, kStreamingOutputInterface, 1, 1, streaming);
  Endpoint(body, kAudioOut, kIsochronous, audioPacketBytes, 1);
  // Extra interfaces follow the output stream: two of them get the numbers 5 and 6, and the header
  // then counts 7.
  for (std::uint8_t extra = 0; extra < model.extraInterfaces; ++extra) {
    Interface(body, static_cast<std::uint8_t>(kStreamingOutputInterface + 1 + extra), 0, 0, {0xFE, 0, 0});
  }
  const auto interfaces = static_cast<std::uint8_t>(kStreamingOutputInterface + 1 + model.extraInterfaces);
  Bytes out{9, kConfigurationType};
  // The total covers the 9 header bytes too. Without extras, seven interface records and seven
  // endpoint records make 63 + 49 bytes, so it says 121.
  Put16(out, static_cast<std::uint16_t>(9 + body.size()));
  out.insert(out.end(), {interfaces, 1, 0, 0x80, 250});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Each character becomes one UTF-16 unit, so 13 characters give a length of 28. The length is a
// single byte and holds at most 126 characters. The cast to unsigned keeps a negative char from
// filling the high byte.
Bytes StringDescriptor(const std::string& text) {
  Bytes out{static_cast<std::uint8_t>(2 + 2 * text.size()), kStringType};
  for (char c : text) Put16(out, static_cast<std::uint8_t>(c));
  return out;
}

Bytes LanguageDescriptor() { return {4, kStringType, 0x09, 0x04}; }

}  // namespace hardware::usb
