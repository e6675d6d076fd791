// The USB front end places the output's first packet by the microframe it
// belongs to: the bus may hand it over before or after input packets of the
// same or nearby microframes (its frame threads catch up request by request),
// and the interface must play it at the same frame of its clock either way,
// so that a stream's played audio keeps its offset to the recorded audio from
// one start to the next.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "hardware/audio/AudioClock.h"
#include "hardware/audio/SignalSource.h"
#include "hardware/audio/UsbAudioPort.h"
#include "hardware/usb/UsbInterface.h"

namespace hardware::audio {
namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kFramesPerMicroframe = 6;  // at 48 kHz
constexpr uint32_t kMarker = 0x123456;
constexpr uint64_t kFirstMicroframe = 800;
constexpr uint64_t kOutputMicroframe = kFirstMicroframe + 10;
constexpr uint64_t kLastMicroframe = kFirstMicroframe + 60;

// One stream of an interface whose input 0 plays its output 0 back.
class LoopedBackStream {
 public:
  LoopedBackStream() : device_("ABCDEF0123456789", usb::UsbModel{}), port_(device_, kChannels, kChannels) {
    port_.SetClock(&clock_);
    clock_.SetSource(0, MakeLoopback(clock_.Capture(), 0));
    port_.StreamingChanged(true);
  }
  // The input packet of `microframe`; where the marker came back, as a frame of the stream's input.
  void Input(uint64_t microframe) {
    std::vector<uint8_t> packet(3 * kChannels * 7);
    const uint32_t length = port_.FillInput(microframe, packet.data(), uint32_t(packet.size()));
    for (uint32_t at = 0; at + 3 <= length; at += 3 * kChannels, ++frames_) {
      if ((packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16) == kMarker && !markerAt_) markerAt_ = frames_;
    }
  }
  // The output's first packet, for `microframe`: the marker in its first frame.
  void FirstOutput(uint64_t microframe) {
    std::vector<uint8_t> packet(3 * kChannels * kFramesPerMicroframe);
    packet[0] = uint8_t(kMarker);
    packet[1] = uint8_t(kMarker >> 8);
    packet[2] = uint8_t(kMarker >> 16);
    port_.TakeOutput(microframe, packet.data(), uint32_t(packet.size()));
  }
  std::optional<uint64_t> MarkerAt() const { return markerAt_; }

 private:
  usb::UsbInterface device_;
  UsbAudioPort port_;
  AudioClock clock_{port_, AudioFormat{48000, kChannels, kChannels}};
  uint64_t frames_ = 0;
  std::optional<uint64_t> markerAt_;
};

TEST(UsbAudioPortOutput, TheFirstPacketPlaysByItsMicroframeHoweverTheBusInterleavesTheDirections) {
  struct Case {
    const char* what;
    uint64_t inputBeforeOutput;  // the input packets handed over before the output's first, up to this microframe
  };
  const Case cases[] = {
      {"input up to the microframe before", kOutputMicroframe - 1},
      {"input of its own microframe first", kOutputMicroframe},
      {"input of three microframes more first", kOutputMicroframe + 3},
      {"input two microframes behind", kOutputMicroframe - 3},
  };
  std::optional<uint64_t> expected;
  for (const Case& c : cases) {
    LoopedBackStream stream;
    uint64_t microframe = kFirstMicroframe;
    for (; microframe <= c.inputBeforeOutput; ++microframe) stream.Input(microframe);
    stream.FirstOutput(kOutputMicroframe);
    for (; microframe <= kLastMicroframe; ++microframe) stream.Input(microframe);
    ASSERT_TRUE(stream.MarkerAt()) << c.what;
    if (!expected) expected = stream.MarkerAt();
    EXPECT_EQ(*expected, *stream.MarkerAt()) << c.what;
  }
  // The frames before the output's microframe, the interface's output lead,
  // and the frame the loopback takes.
  EXPECT_EQ(*expected, (kOutputMicroframe - kFirstMicroframe) * kFramesPerMicroframe + 64 + 1);
}

}  // namespace
}  // namespace hardware::audio
