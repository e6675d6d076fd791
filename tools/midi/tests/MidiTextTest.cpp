/*
 * Feeds byte sequences to the MIDI text code and compares the exact text that comes back. The
 * parser cases are given as runs, one Feed call each, so that state carried between calls is
 * tested too. The whole-message check runs over accepted and refused lists, and the time-code test
 * covers one full time and one broken sequence.
 */
#include "tools/midi/MidiText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace midi_tool {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

TEST(MessageParser, DescribesMessagesAcrossRunsWithRunningStatusAndRealTimeBytes) {
  struct Case {
    const char* name;
    std::vector<Bytes> runs;
    Lines lines;
  };
  // In the first case 3E has no status of its own: it takes 91 from the note before and is
  // completed by the 00 of the next run.
  const std::vector<Case> cases = {
      {"NoteAndRunningStatus", {{0x91, 0x3C, 0x64, 0x3E}, {0x00}}, {"note-on ch2 60 100", "note-on ch2 62 0"}},
      {"ClockInsideANote", {{0x90, 0x3C, 0xF8, 0x64}}, {"clock", "note-on ch1 60 100"}},
      {"SysexSplitOverRuns", {{0xF0, 0x01}, {0x02, 0xF7}}, {"sysex 4 bytes: F0 01 02 F7"}},
      {"ControlProgramBend",
       {{0xB0, 0x07, 0x7F, 0xC3, 0x05, 0xE0, 0x00, 0x40}},
       {"control ch1 7 127", "program ch4 5", "pitch-bend ch1 8192"}},
      {"StrayDataDropped", {{0x3C, 0x40, 0xF8}}, {"clock"}},
      {"QuarterFrame", {{0xF1, 0x72}}, {"mtc-quarter-frame 7 2"}},
  };
  for (const auto& c : cases) {
    // A new parser for each case, but the same one for all its runs; otherwise a running status
    // would leak into the next case or be lost between runs.
    MessageParser parser;
    Lines lines;
    for (const auto& run : c.runs) {
      for (auto& line : parser.Feed(run)) lines.push_back(line);
    }
    EXPECT_EQ(c.lines, lines) << c.name;
  }
}

TEST(WhyNotWholeMessages, RefusesWhatWouldSendAnIncompleteMessage) {
  struct Case {
    Bytes bytes;
    std::string problem;
  };
  // F8 is accepted between two messages but refused in the middle of one, where the parser would
  // let it pass.
  const Case cases[] = {
      {{0x90, 0x3C, 0x64}, ""},
      {{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xF8, 0xC3, 0x05}, ""},
      {{0xF0, 0x7D, 0x01, 0xF7}, ""},
      {{0x90, 0x3C}, "the message 90 takes 2 data bytes"},
      {{0xC0}, "the message C0 takes 1 data byte"},
      {{0x90, 0x3C, 0xF8}, "the message 90 takes 2 data bytes"},
      {{0x3C, 0x64}, "the data byte 3C has no status byte before it"},
      {{0xF0, 0x7D, 0x01}, "the System Exclusive message does not end with F7"},
  };
  for (const auto& c : cases) EXPECT_EQ(WhyNotWholeMessages(c.bytes), c.problem) << c.problem;
}

TEST(TimecodeAssembler, AssemblesEightPiecesInOrderAndStartsOverOnAGap) {
  TimecodeAssembler assembler;
  // 17:42:35:21 at 25 fps
  const Bytes pieces = {0x05, 0x11, 0x23, 0x32, 0x4A, 0x52, 0x61, 0x73};
  // The first seven pieces must give nothing. Pieces 2 and 3 hold 3 and 2, so the seconds are 3 |
  // 2 << 4 = 35; pieces 4 and 5 give 10 | 2 << 4 = 42 minutes.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_FALSE(assembler.Feed(pieces[i]));
  auto time = assembler.Feed(pieces.back());
  ASSERT_TRUE(time);
  EXPECT_EQ("17:42:35:21 25 fps", time->Text());

  EXPECT_FALSE(assembler.Feed(0x00));
  EXPECT_FALSE(assembler.Feed(0x20)) << "piece 1 missing";
  // After the gap the assembler waits for a piece 0, so even pieces 2 to 7 in perfect order give
  // no time.
  for (std::size_t i = 2; i < pieces.size(); ++i) EXPECT_FALSE(assembler.Feed(pieces[i]));
}

}  // namespace
}  // namespace midi_tool
