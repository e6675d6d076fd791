#include "hardware/audio/SourceCommand.h"

#include <gtest/gtest.h>

namespace hardware::audio {
namespace {

class NoPort final : public DeviceAudioPort {
 public:
  uint32_t AudioRun(uint32_t*) override { return 0; }
  uint32_t OutputRingBytes() override { return 0; }
  uint32_t InputRingBytes() override { return 0; }
  bool ReadOutput(uint32_t, void*, std::size_t) override { return false; }
  bool WriteInput(uint32_t, const void*, std::size_t) override { return false; }
  void AudioInterrupt(uint32_t) override {}
};

TEST(SourceCommand, TakesEveryKindAndRefusesWhatItCannotHonour) {
  NoPort port;
  AudioClock clock(port, {48000, 4, 4});
  struct Case {
    const char* line;
    bool taken;
  };
  for (auto [line, taken] : {Case{"0 sine 1000 0.5", true},
                             Case{"3 noise 0.1", true},
                             Case{"1 loopback 3", true},
                             Case{"2 silence", true},
                             Case{"4 silence", false},
                             Case{"-1 silence", false},
                             Case{"0 sine 30000 0.5", false},
                             Case{"0 sine 1000 2", false},
                             Case{"0 loopback 4", false},
                             Case{"0 loopback 1.5", false},
                             Case{"0 square 1", false},
                             Case{"0 wav /nonexistent.wav 0", false},
                             Case{"", false},
                             Case{"zero sine 1 1", false},
                             Case{"3 ltc 25", true},
                             Case{"3 ltc 29.97 df 01:02:03:04 0.3", true},
                             Case{"3 ltc 30 10:00:00:00", true},
                             Case{"3 ltc 24 0.8", true},
                             Case{"3 ltc 29.97", false},
                             Case{"3 ltc 30 df", false},
                             Case{"3 ltc 23.976", false},
                             Case{"3 ltc 25 00:00:00:25", false},
                             Case{"3 ltc 29.97 df 00:01:00:01", false},
                             Case{"3 ltc 25 1.5", false},
                             Case{"3 ltc 25 0.5 df", false},
                             Case{"0 sine 1000 0.5 -90", true},
                             Case{"1 sine 997 0.5 60.5", true},
                             Case{"1 sine 997 0.5 720", true},
                             Case{"1 sine 997 0.5 east", false},
                             Case{"1 sine 997 0.5 nan", false},
                             Case{"1 sine 997 0.5 inf", false},
                             Case{"1 sine 997 0.5 90 1", false},
                             Case{"1 sine 997 0.5 90x", false}}) {
    std::string error;
    EXPECT_EQ(taken, ApplySourceCommand(clock, line, &error)) << line;
    EXPECT_EQ(taken, error.empty()) << line;
  }
}

}  // namespace
}  // namespace hardware::audio
