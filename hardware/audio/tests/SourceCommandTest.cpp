/*
 * Runs ApplySourceCommand over a table of command lines that put a signal on one of a clock's
 * inputs. Each row pairs a line with the start of the refusal it must give, or with an empty text
 * when it must be taken. All rows share one clock, which is not reset between them.
 */
#include "hardware/audio/SourceCommand.h"

#include <gtest/gtest.h>

namespace hardware::audio {
namespace {

// Stands in for a device: ring sizes are zero and transfers report false. The test body never runs
// audio itself; it looks only at the commands' answers.
class NoPort final : public DeviceAudioPort {
 public:
  uint32_t AudioRun(uint32_t*) override { return 0; }
  uint32_t OutputRingBytes() override { return 0; }
  uint32_t InputRingBytes() override { return 0; }
  bool ReadOutput(uint32_t, void*, std::size_t) override { return false; }
  bool WriteInput(uint32_t, const void*, std::size_t) override { return false; }
  void AudioInterrupt(uint32_t) override {}
};

// Every kind is taken; a line it cannot honour is refused with words that
// name the value that is wrong and what it may be.
TEST(SourceCommand, TakesEveryKindAndRefusesWhatItCannotHonourNamingTheValue) {
  NoPort port;
  // This format sets the limits that the refusals quote: four channels each way give 0 to 3, and a
  // sine must stay below 48000 / 2 = 24000 Hz.
  AudioClock clock(port, {48000, 4, 4});
  struct Case {
    const char* line;
    const char* refusal;  // empty: taken
  };
  // Two wav rows fix an order: with channel x, the complaint is about the channel and not the
  // unreadable file. At 25 frames a second the numbers end at 24, so 00:00:00:25 does not exist;
  // drop-frame counting skips 00 and 01 in minutes not divisible by ten, so neither does
  // 00:01:00:01.
  const Case cases[] = {
      {"0 sine 1000 0.5", ""},
      {"3 noise 0.1", ""},
      {"1 loopback 3", ""},
      {"2 silence", ""},
      {"4 silence", "the input is a whole number from 0 to 3, not '4'"},
      {"-1 silence", "the input is a whole number from 0 to 3, not '-1'"},
      {"zero sine 1 1", "the input is a whole number from 0 to 3, not 'zero'"},
      {"", "the input is missing; expected: <input> sine"},
      {"0 sine 30000 0.5", "a sine's frequency (Hz) is above 0 and below 24000 (half the rate), not '30000'"},
      {"0 sine 0 0.5", "a sine's frequency (Hz) is above 0 and below 24000 (half the rate), not '0'"},
      {"0 sine 1000 2", "the level is from 0 to 1, not '2'"},
      {"0 sine 1000", "the level is missing; expected: <input> sine"},
      {"0 noise -0.5", "the level is from 0 to 1, not '-0.5'"},
      {"0 loopback 4", "the output is a whole number from 0 to 3, not '4'"},
      {"0 loopback 1.5", "the output is a whole number from 0 to 3, not '1.5'"},
      {"0 square 1", "no signal is called 'square'; expected: <input> sine"},
      {"0", "expected: <input> sine"},
      {"0 wav /nonexistent.wav 0", "/nonexistent.wav cannot be read"},
      {"0 wav /nonexistent.wav x", "the file's channel is a whole number from 0, not 'x'"},
      {"3 ltc 25", ""},
      {"3 ltc 29.97 df 01:02:03:04 0.3", ""},
      {"3 ltc 30 10:00:00:00", ""},
      {"3 ltc 24 0.8", ""},
      {"3 ltc 29.97", "drop-frame counting (df) goes with 29.97 frames a second, and only with it"},
      {"3 ltc 30 df", "drop-frame counting (df) goes with 29.97 frames a second, and only with it"},
      {"3 ltc 23.976", "time code runs at 24, 25, 29.97 df or 30 frames a second, not '23.976'"},
      {"3 ltc 25 00:00:00:25", "the start is no time of the day at 25 frames a second"},
      {"3 ltc 29.97 df 00:01:00:01", "the start is no time of the day at 29.97 frames a second (drop-frame"},
      {"3 ltc 25 1.5", "the level is 0 to 1, not '1.5'"},
      {"3 ltc 25 0.5 df", "unexpected 'df'; expected: <input> ltc"},
      {"0 sine 1000 0.5 -90", ""},
      {"1 sine 997 0.5 60.5", ""},
      {"1 sine 997 0.5 720", ""},
      {"1 sine 997 0.5 east", "a sine's phase is a number of degrees, not 'east'"},
      {"1 sine 997 0.5 nan", "a sine's phase is a number of degrees, not 'nan'"},
      {"1 sine 997 0.5 inf", "a sine's phase is a number of degrees, not 'inf'"},
      {"1 sine 997 0.5 90 1", "unexpected '1' after the phase"},
      {"1 sine 997 0.5 90x", "a sine's phase is a number of degrees, not '90x'"},
  };
  for (const Case& c : cases) {
    std::string error;
    const bool refused = *c.refusal != '\0';
    EXPECT_EQ(!refused, ApplySourceCommand(clock, c.line, &error)) << c.line;
    // Searching back from position 0 can match only at the very start, so a row may give just the
    // beginning of a longer refusal. An empty refusal matches any text, so it is the next check
    // that demands an empty error for a taken line.
    EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << c.line << ": " << error;
    EXPECT_EQ(refused, !error.empty()) << c.line;
  }
}

}  // namespace
}  // namespace hardware::audio
