/*
 * Drives RecordingParts through Start, a Note for each change of rate, and Parts, which divides
 * the recorded frames among files. Described flattens the parts to strings, so a whole take
 * compares at once. The second test fills the fixed room, then starts again.
 */
#include "tools/asiohost/RecordingParts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace asiohost {
namespace {

// "file rate first-end" for each part.
std::vector<std::string> Described(const RecordingParts& parts, std::size_t frames) {
  std::vector<std::string> described;
  for (const auto& part : parts.Parts(frames, "/takes/in.wav")) {
    described.push_back(part.file.string() + " " + std::to_string(part.rate) + " " + std::to_string(part.first) + "-" +
                        std::to_string(part.end));
  }
  return described;
}

TEST(RecordingPartsTest, EachRateIsAFileOfItsOwn) {
  struct Change {
    double rate;
    std::size_t frame;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<std::string> parts;
  };
  // Noting the rate already running opens no part, so the first case stays whole at 0-300. In the
  // last, both changes fall at frame 0: 44100 holds nothing, and 96000 takes the plain file name.
  const Case cases[] = {
      {"one rate throughout", {{48000, 100}}, {"/takes/in.wav 48000 0-300"}},
      {"a change", {{44100, 100}}, {"/takes/in.wav 48000 0-100", "/takes/in-2-44100Hz.wav 44100 100-300"}},
      {"back again",
       {{44100, 100}, {48000, 200}},
       {"/takes/in.wav 48000 0-100", "/takes/in-2-44100Hz.wav 44100 100-200", "/takes/in-3-48000Hz.wav 48000 200-300"}},
      {"a rate that held no frame", {{44100, 0}, {96000, 0}}, {"/takes/in.wav 96000 0-300"}},
  };
  for (const Case& c : cases) {
    RecordingParts parts;
    parts.Start(48000);
    for (const Change& change : c.changes) EXPECT_TRUE(parts.Note(change.rate, change.frame)) << c.name;
    EXPECT_EQ(Described(parts, 300), c.parts) << c.name;
  }
}

TEST(RecordingPartsTest, PastItsRoomNothingMoreIsRecorded) {
  RecordingParts parts;
  parts.Start(48000);
  // Start opens the first part, so kMostParts - 1 changes fill the room; the rates alternate
  // because a repeated one would open nothing.
  for (std::size_t i = 1; i < RecordingParts::kMostParts; ++i) {
    ASSERT_TRUE(parts.Note(i % 2 ? 44100 : 48000, i * 10));
  }
  // Using the last part is not yet Full; only the refused change makes it so.
  EXPECT_FALSE(parts.Full());
  EXPECT_FALSE(parts.Note(96000, 1000));
  EXPECT_TRUE(parts.Full());
  EXPECT_EQ(parts.Parts(2000, "in.wav").size(), RecordingParts::kMostParts);
  parts.Start(44100);
  EXPECT_FALSE(parts.Full());
}

}  // namespace
}  // namespace asiohost
