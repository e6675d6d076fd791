/*
 * Takes audio input packets one at a time from a simulated USB interface and checks what a host
 * sees when faults are injected, filling stops or the device is removed; a second suite walks the
 * configuration descriptor in three connection modes. The audio source yields one byte per packet,
 * so a length of 1 means data flowed and 0 means none did. Each Next call moves on one microframe,
 * the unit in which a timed stop is counted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/usb/UsbDescriptors.h"
#include "hardware/usb/UsbInterface.h"
#include "platform/usb/Usb.h"

namespace {

using hardware::usb::UsbFault;

// Input audio that fills every packet it is asked for with one marker byte.
class MarkedInput : public hardware::usb::IsochronousAudio {
 public:
  std::uint32_t FillInput(std::uint64_t, std::uint8_t* packet, std::uint32_t capacity) override {
    if (capacity == 0) return 0;
    packet[0] = 0xA5;
    return 1;
  }
  void TakeOutput(std::uint64_t, const std::uint8_t*, std::uint32_t) override {}
  void StreamingChanged(bool) override {}
};

struct InputPacket {
  USBD_STATUS status;
  ULONG length;
};

class UsbInterfaceInput : public ::testing::Test {
 protected:
  // The device holds a pointer to audio, so it is detached before either member is destroyed.
  UsbInterfaceInput() { device.SetAudio(&audio); }
  ~UsbInterfaceInput() override { device.SetAudio(nullptr); }

  InputPacket Next() {
    std::uint8_t packet[64] = {};
    InputPacket taken{};
    taken.status = device.IsochronousIn(hardware::usb::kAudioIn, microframe++, packet, sizeof packet, &taken.length);
    return taken;
  }

  MarkedInput audio;
  hardware::usb::UsbInterface device{"usb-test", hardware::usb::UsbModel{}};
  std::uint64_t microframe = 0;
};

TEST_F(UsbInterfaceInput, InjectedPacketErrorsReplaceTheNextPacketsAndThenDataFlowsAgain) {
  // Shows that data flows before the fault, so the errors that follow come from the injection.
  ASSERT_EQ(USBD_STATUS_SUCCESS, Next().status);
  device.Inject(UsbFault{UsbFault::Kind::kAudioPackets, 3});
  for (int i = 0; i < 3; ++i) {
    const InputPacket failed = Next();
    EXPECT_EQ(USBD_STATUS_DATA_OVERRUN, failed.status) << "packet " << i;
    EXPECT_EQ(0u, failed.length) << "packet " << i;
  }
  const InputPacket after = Next();
  EXPECT_EQ(USBD_STATUS_SUCCESS, after.status);
  EXPECT_EQ(1u, after.length);
}

TEST_F(UsbInterfaceInput, AnInterfaceThatStopsFillingSendsEmptyPacketsUntilItFillsAgain) {
  device.Inject(UsbFault{UsbFault::Kind::kStopFilling});
  for (int i = 0; i < 4; ++i) {
    const InputPacket empty = Next();
    EXPECT_EQ(USBD_STATUS_SUCCESS, empty.status) << "packet " << i;
    EXPECT_EQ(0u, empty.length) << "packet " << i;
  }
  device.Inject(UsbFault{UsbFault::Kind::kFill});
  EXPECT_EQ(1u, Next().length);
}

TEST_F(UsbInterfaceInput, AStopOfSomeMicroframesEndsByItself) {
  // The 3 is the length of the stop in microframes. With one packet per microframe, the first
  // three are empty and the fourth carries its byte again.
  device.Inject(UsbFault{UsbFault::Kind::kStopFilling, 1, 3});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, Next().length) << "packet " << i;
  EXPECT_EQ(1u, Next().length) << "filled again after its three microframes";
}

TEST_F(UsbInterfaceInput, APulledInterfaceAnswersNoInput) {
  device.Remove();
  EXPECT_EQ(USBD_STATUS_DEVICE_GONE, Next().status);
}

// Every descriptor of the configuration, walked by its own lengths, ends
// exactly at the total the configuration announces, in every connection mode.
class UsbConfiguration : public ::testing::TestWithParam<int> {};

TEST_P(UsbConfiguration, ItsDescriptorsWalkExactlyToTheAnnouncedTotal) {
  hardware::usb::UsbModel model;
  model.connectionMode = GetParam();
  const hardware::usb::Bytes configuration = hardware::usb::ConfigurationDescriptor(model);
  ASSERT_GE(configuration.size(), 9u);
  // The total is stored low byte first: bytes 0x09 and 0x01 give 9 + 256 = 265.
  const std::size_t total = configuration[2] | (configuration[3] << 8);
  EXPECT_EQ(configuration.size(), total);
  std::size_t at = 0;
  int interfaces = 0;
  while (at < configuration.size()) {
    const std::uint8_t length = configuration[at];
    // A descriptor holds at least its length and type bytes. A length of 0 would also keep the
    // walk at the same place for ever, so the test stops here.
    ASSERT_GE(length, 2u) << "at " << at;
    ASSERT_LE(at + length, configuration.size()) << "at " << at;
    if (configuration[at + 1] == 4) ++interfaces;  // an interface descriptor
    at += length;
  }
  EXPECT_EQ(configuration.size(), at);
  EXPECT_GE(interfaces, 5) << "command, MIDI, control and two streaming interfaces";
}

INSTANTIATE_TEST_SUITE_P(ConnectionModes, UsbConfiguration, ::testing::Values(1, 2, 3));

}  // namespace
