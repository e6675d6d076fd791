/*
 * Checks the generator without waiting for real time: made-up time points are handed to Emit,
 * which appends everything due by then. Settings come from a parsed line or are filled in
 * directly, and the resulting packets are judged by their code, status and data bytes. Splitting
 * long messages and refusing bad lines are tested without a generator.
 */
#include "hardware/midi/MidiGenerator.h"

#include <gtest/gtest.h>

#include <sstream>

#include "hardware/midi/UsbMidiWire.h"

namespace hardware::midi {
namespace {

using namespace std::chrono_literals;

// Starts at the clock's epoch and covers the whole span in a single Emit, so messages of different
// kinds have to be merged by time within that one call.
std::vector<uint32_t> EmitUntil(const GeneratorSettings& settings, MidiGenerator::Clock::duration span) {
  const auto start = MidiGenerator::Clock::time_point{};
  MidiGenerator generator(settings, start);
  std::vector<uint32_t> packets;
  generator.Emit(start + span, &packets);
  return packets;
}

uint8_t CodeOf(uint32_t packet) { return packet & 0x0F; }
uint8_t StatusOf(uint32_t packet) { return uint8_t(packet >> 8); }
uint8_t DataOf(uint32_t packet) { return uint8_t(packet >> 16); }

// Notes at 4 a second begin at 0, 250, 500, 750 and 1000 ms, which makes five; their ends at 125,
// 375, 625 and 875 ms make four.
TEST(MidiGeneratorTest, SendsEachKindAtItsRate) {
  struct Case {
    const char* line;
    uint8_t status;
    size_t inOneSecond;  // both ends of the second included
  } cases[] = {
      {"notes 4", 0x90, 5},
      {"notes 4", 0x80, 4},  // each off half a period after its on
      {"control 10", 0xB0, 11},
      {"clock 120", 0xF8, 49},  // 24 a beat, 2 beats a second
      {"sysex 2 3", 0xF0, 3},
  };
  for (const Case& c : cases) {
    std::istringstream words(c.line);
    std::string error;
    auto settings = ParseGeneratorSettings(words, &error);
    ASSERT_TRUE(settings) << c.line << ": " << error;
    size_t count = 0;
    // A three-byte System Exclusive message fits one packet, so counting F0 counts whole messages.
    for (uint32_t packet : EmitUntil(*settings, 1s)) count += StatusOf(packet) == c.status;
    EXPECT_EQ(count, c.inOneSecond) << c.line;
  }
}

TEST(MidiGeneratorTest, EveryNoteEndsBeforeTheNextBeginsAndMessagesComeInTimeOrder) {
  GeneratorSettings settings;
  settings.notesPerSecond = 10;
  settings.clockBeatsPerMinute = 60;
  auto packets = EmitUntil(settings, 2s);
  // -1 means that no note sounds; it lies outside the range of a data byte.
  int sounding = -1;
  for (uint32_t packet : packets) {
    if (StatusOf(packet) == 0x90) {
      EXPECT_EQ(sounding, -1);
      EXPECT_EQ(CodeOf(packet), kNoteOn);
      sounding = DataOf(packet);
    } else if (StatusOf(packet) == 0x80) {
      EXPECT_EQ(DataOf(packet), sounding);
      EXPECT_EQ(CodeOf(packet), kNoteOff);
      sounding = -1;
    } else {
      // Compares the whole word, so the unused bytes of a clock packet must be zero.
      EXPECT_EQ(packet, Packet(kSingleByte, 0xF8));
    }
  }
}

TEST(MidiGeneratorTest, NothingIsDueBeforeItsTimeAndTheNextTimeIsReported) {
  GeneratorSettings settings;
  settings.controlsPerSecond = 4;
  const auto start = MidiGenerator::Clock::time_point{};
  MidiGenerator generator(settings, start);
  std::vector<uint32_t> packets;
  EXPECT_EQ(generator.Emit(start, &packets), start + 250ms);
  EXPECT_EQ(packets.size(), 1u);
  // A millisecond early nothing is added and the same time is reported. The one packet is still
  // the first, as Emit appends.
  EXPECT_EQ(generator.Emit(start + 249ms, &packets), start + 250ms);
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_FALSE(MidiGenerator({}, start).Emit(start + 1s, &packets));
}

TEST(MidiGeneratorTest, SysExIsSplitIntoPacketsWithTheRightEnding) {
  // 1024 bytes fill 341 packets and leave one byte over, hence 342 packets with the last ending in
  // one.
  struct Case {
    uint32_t bytes;
    size_t packets;
    uint8_t lastCode;
  } cases[] = {{2, 1, kSysExEndsWithTwo}, {3, 1, kSysExEndsWithThree}, {4, 2, kSysExEndsWithOne},
               {5, 2, kSysExEndsWithTwo}, {1024, 342, kSysExEndsWithOne}};
  for (const Case& c : cases) {
    auto message = GeneratedSysEx(7, c.bytes);
    ASSERT_EQ(message.size(), c.bytes);
    EXPECT_EQ(message.front(), 0xF0);
    EXPECT_EQ(message.back(), 0xF7);
    // A data byte of 0x80 or more would read as a status byte and break the message off.
    for (size_t i = 1; i + 1 < message.size(); ++i) EXPECT_LT(message[i], 0x80) << c.bytes;
    auto packets = SysExPackets(message);
    ASSERT_EQ(packets.size(), c.packets) << c.bytes;
    for (size_t i = 0; i + 1 < packets.size(); ++i) EXPECT_EQ(CodeOf(packets[i]), kSysExStartOrContinue);
    EXPECT_EQ(CodeOf(packets.back()), c.lastCode) << c.bytes;
  }
}

TEST(MidiGeneratorTest, WrongSettingsAreRefused) {
  // A line of "sysex 1 1" leaves no room for both F0 and F7.
  for (const char* line : {"", "notes", "notes 0", "notes -1", "notes 1001", "clock x", "sysex 1", "sysex 1 1",
                           "sysex 1 70000", "chords 3", "notes 4 extra"}) {
    std::istringstream words(line);
    std::string error;
    EXPECT_FALSE(ParseGeneratorSettings(words, &error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

}  // namespace
}  // namespace hardware::midi
