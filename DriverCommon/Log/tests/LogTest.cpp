/*
 * Compares whole log lines, as captured from the debugger output, with the exact text expected.
 * The level and file name tests run once per table row, and the others cover the time column,
 * cutting, the threshold and the log file. Colours, timestamps and the threshold are global to the
 * process, so the fixture sets the first two before each test and restores all three afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "DriverCommon/Log/Log.h"
#include "platform/debug/DebugOutput.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

constexpr const char* kReset = "\033[0m";
constexpr const char* kBold = "\033[1m";

// Checks the six-wide milliseconds column at `at` and puts "<ms>" in its place.
std::string WithMillisecondsMasked(std::string text, std::size_t at) {
  std::string column = text.substr(at, 6);
  EXPECT_EQ(column.find_first_not_of(" 0123456789"), std::string::npos) << text;
  // The number is right-aligned, as in "    12", so the column must end in a digit.
  EXPECT_NE(column.back(), ' ') << text;
  return text.replace(at, 6, "<ms>");
}

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    SetLogColors(1);
    SetLogTimestamps(0);
  }
  void TearDown() override {
    SetLogColors(1);
    SetLogTimestamps(0);
    // Put back here because a test that raises it would otherwise silence TESSARO_LOG in the tests
    // after it.
    gLogThreshold = 0;
  }

  // Declared before the capture, so it is set up first and torn down last.
  platform::ScopedTestRoot root_;
  platform::DebugOutputCapture output_;
};

struct LevelCase {
  int level;
  const char* colour;
  const char* word;
};

class LogLevelTest : public LogTest, public testing::WithParamInterface<LevelCase> {};

// The reset after the word is expected for each level, coloured or not. An empty function name
// still leaves its space before the closing bracket.
TEST_P(LogLevelTest, ColouredLineHasLevelWordMessageAndPlace) {
  const LevelCase& c = GetParam();
  Log(c.level, "/src/DriverCommon/Thing.cpp", 42, "", "hello %d", 7);
  EXPECT_EQ(output_.Text(), std::string(c.colour) + c.word + kReset + " " + kBold + "hello 7" + kReset +
                                " (Thing.cpp:42 )\n");
}

TEST_P(LogLevelTest, PlainLineWithoutColours) {
  const LevelCase& c = GetParam();
  SetLogColors(0);
  Log(c.level, "Thing.cpp", 9, "Thing::Do", "done");
  EXPECT_EQ(output_.Text(), std::string(c.word) + " done (Thing.cpp:9 Thing::Do)\n");
}

// The levels 0, 7 and -1 lie outside the enum's 1 to 6 and share the fallback word. Tests are
// named by row, from Level0 to Level8.
INSTANTIATE_TEST_SUITE_P(Levels, LogLevelTest,
                         testing::Values(LevelCase{kLogDebug, "", "DEBUG:"}, LevelCase{kLogInfo, "", "INFO: "},
                                         LevelCase{kLogNote, "", "NOTE: "},
                                         LevelCase{kLogWarn, "\33[22;33m", "WARN: "},
                                         LevelCase{kLogError, "\33[22;31m", "ERROR:"},
                                         LevelCase{kLogFatal, "\33[1;31m", "FATAL:"}, LevelCase{0, "", "OTHER:"},
                                         LevelCase{7, "", "OTHER:"}, LevelCase{-1, "", "OTHER:"}),
                         [](const auto& info) { return "Level" + std::to_string(info.index); });

struct FileNameCase {
  const char* file;
  const char* shown;
};

class LogFileNameTest : public LogTest, public testing::WithParamInterface<FileNameCase> {};

TEST_P(LogFileNameTest, ShowsThePartAfterTheLastSlash) {
  SetLogColors(0);
  Log(kLogInfo, GetParam().file, 1, "", "x");
  EXPECT_EQ(output_.Text(), std::string("INFO:  x (") + GetParam().shown + ":1 )\n");
}

// "build/" stays whole because nothing follows its slash, and a null name prints as an empty one.
INSTANTIATE_TEST_SUITE_P(
    Files, LogFileNameTest,
    testing::Values(FileNameCase{"/src/DriverCommon/Log.cpp", "Log.cpp"}, FileNameCase{"Log.cpp", "Log.cpp"},
                    FileNameCase{"..\\..\\DriverCommon\\NetIOServiceWin.cpp", "..\\..\\DriverCommon\\NetIOServiceWin.cpp"},
                    FileNameCase{"build/", "build/"}, FileNameCase{"", ""}, FileNameCase{nullptr, ""}));

// If the names were used as a format, their %s and %n would read arguments that were never passed.
// Only the message is formatted, which turns "%d%%" into "50%".
TEST_F(LogTest, PercentInFileOrFunctionNameIsPrintedAsItIs) {
  SetLogColors(0);
  Log(kLogInfo, "/src/100%s%n.cpp", 3, "Do%s%d", "rate %d%%", 50);
  EXPECT_EQ(output_.Text(), "INFO:  rate 50% (100%s%n.cpp:3 Do%s%d)\n");
}

TEST_F(LogTest, TimestampColumnShowsMillisecondsSinceStartSixWide) {
  SetLogColors(0);
  SetLogTimestamps(1);
  Log(kLogNote, "a/b.cpp", 5, "", "tick");
  // The column starts at 7: six characters of "NOTE: " and the space after them.
  EXPECT_EQ(WithMillisecondsMasked(output_.Text(), 7), "NOTE:  <ms> ms tick (b.cpp:5 )\n");
}

TEST_F(LogTest, TimestampColumnSitsBetweenResetAndEmphasis) {
  SetLogTimestamps(1);
  Log(kLogError, "b.cpp", 5, "", "tick");
  // Everything before the time column, colour codes included; its length is where the column
  // begins.
  std::string start = std::string("\33[22;31mERROR:") + kReset + " ";
  EXPECT_EQ(WithMillisecondsMasked(output_.Text(), start.size()),
            start + "<ms> ms " + kBold + "tick" + kReset + " (b.cpp:5 )\n");
}

// The buffer holds 1024 bytes with the closing null. "INFO:  " takes 7 of the 1023 characters,
// 1016 letters follow, and the source place and newline no longer fit, so the line ends in 'a'.
TEST_F(LogTest, LongMessageIsCutAt1023CharactersAndStillWritten) {
  SetLogColors(0);
  Log(kLogInfo, "b.cpp", 1, "", "%s", std::string(2000, 'a').c_str());
  std::string text = output_.Text();
  ASSERT_EQ(text.size(), 1023u);
  EXPECT_EQ(text.substr(0, 8), "INFO:  a");
  EXPECT_EQ(text.back(), 'a');
}

TEST_F(LogTest, LinesBelowTheThresholdCostNothing) {
  SetLogColors(0);
  gLogThreshold = kLogWarn;
  int evaluated = 0;
  TESSARO_LOG(kLogInfo, "skipped %d", ++evaluated);
  // The number of the line right below, where the macro expands __LINE__; the two lines must stay
  // together.
  int line = __LINE__ + 1;
  TESSARO_LOG(kLogWarn, "kept %d", ++evaluated);
  // The skipped call must not have run its increment, so the kept line prints 1 rather than 2.
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(output_.Text(), "WARN:  kept 1 (LogTest.cpp:" + std::to_string(line) + " )\n");
}

TEST_F(LogTest, LineAlsoReachesTheProgramsLogFile) {
  SetLogColors(0);
  TESSARO_LOG(kLogInfo, "into the file");
  EXPECT_TRUE(std::filesystem::exists(platform::DebugLogPath()));
  EXPECT_GT(std::filesystem::file_size(platform::DebugLogPath()), 0u);
}

}  // namespace
