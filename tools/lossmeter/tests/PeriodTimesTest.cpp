/*
 * Drives PeriodTimes from a table of cases. Each case fixes the room, adds its time points, writes
 * them to a file in the test temp folder, then compares the file's lines, both counters and the
 * description. A separate test writes into a folder that does not exist and expects the path in
 * the returned text.
 */
#include "tools/lossmeter/PeriodTimes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace lossmeter {
namespace {

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct TimesCase {
  const char* name;
  std::size_t room;
  std::vector<long long> callsAtNs;
  std::vector<std::string> written;
  std::uint64_t notKept;
  std::string described;
};

class Times : public ::testing::TestWithParam<TimesCase> {};

TEST_P(Times, AreWrittenOneCallALineInCallOrderAsFarAsTheRoomGoes) {
  PeriodTimes times(GetParam().room);
  // Time points come straight from fixed nanosecond counts, so the lines can be compared exactly:
  // 1333333 goes in and "1333333" must be read back.
  for (long long ns : GetParam().callsAtNs) times.Add(PeriodTimes::Clock::time_point{std::chrono::nanoseconds(ns)});
  const auto file = std::filesystem::path(::testing::TempDir()) / (std::string(GetParam().name) + ".times");
  // An assertion, since the file read back below means nothing if the write failed.
  ASSERT_EQ("", times.WriteTo(file));
  EXPECT_EQ(GetParam().written, Lines(file));
  EXPECT_EQ(GetParam().notKept, times.NotKept());
  EXPECT_EQ(GetParam().written.size(), times.Kept());
  EXPECT_EQ(GetParam().described, times.Describe("t.txt"));
  std::filesystem::remove(file);
}

// The last case overruns its room: with room for 2, the calls at 5 and 7 are written, while those
// at 9 and 11 only raise the count of those not kept.
INSTANTIATE_TEST_SUITE_P(
    Calls, Times,
    ::testing::ValuesIn(std::vector<TimesCase>{
        {"None", 4, {}, {}, 0, "period times: 0 calls to t.txt"},
        {"AllKept", 4, {1000, 1333333, 2666666}, {"1000", "1333333", "2666666"}, 0, "period times: 3 calls to t.txt"},
        {"PastTheRoomCounted", 2, {5, 7, 9, 11}, {"5", "7"}, 2,
         "period times: 2 calls to t.txt, 2 more past the room kept for them not written"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Times, SayWhyTheyCannotBeWritten) {
  PeriodTimes times(1);
  times.Add(PeriodTimes::Clock::now());
  EXPECT_NE(std::string::npos, times.WriteTo("/nonexistent/folder/times").find("/nonexistent/folder/times"));
}

}  // namespace
}  // namespace lossmeter
