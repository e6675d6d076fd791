/*
 * Checks that a text given to OutputDebugStringA reaches the log file, standard error and a live
 * DebugOutputCapture, and that the echo switch affects standard error alone. The fixture's own
 * root gives each test a fresh log folder, so a test can compare the whole log file with just the
 * lines it wrote.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug/DebugOutput.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace platform {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test writes below a root of its own.
class DebugOutputTest : public testing::Test {
 protected:
  ScopedTestRoot root_;
};

TEST_F(DebugOutputTest, TextReachesCaptureAndTheProgramsLogFile) {
  DebugOutputCapture capture;
  OutputDebugStringA("first line\n");
  // The percent sign must arrive untouched: the text is data, not a format string.
  OutputDebugStringA("100% done\n");
  OutputDebugStringA(nullptr);
  EXPECT_EQ(capture.Text(), "first line\n100% done\n");
  EXPECT_EQ(DebugLogPath(), root_.Path() / "logs" / (std::string(program_invocation_short_name) + ".log"));
  EXPECT_EQ(ReadFile(DebugLogPath()), "first line\n100% done\n");
}

TEST_F(DebugOutputTest, EchoOffKeepsTheTextOffStandardErrorButInTheLogFile) {
  testing::internal::CaptureStderr();
  OutputDebugStringA("echoed\n");
  SetDebugOutputEcho(false);
  OutputDebugStringA("only logged\n");
  // The switch holds for the whole process, so it is turned back on before the checks; this also
  // leaves the variable at "1", as checked below.
  SetDebugOutputEcho(true);
  const std::string terminal = testing::internal::GetCapturedStderr();
  EXPECT_EQ(terminal, "echoed\n");
  EXPECT_EQ(ReadFile(DebugLogPath()), "echoed\nonly logged\n");
  EXPECT_STREQ(std::getenv(kDebugOutputEchoVariable), "1") << "what later writers start from";
}

TEST_F(DebugOutputTest, CaptureSeesOnlyWhatIsWrittenWhileItExists) {
  OutputDebugStringA("before\n");
  std::string captured;
  {
    DebugOutputCapture capture;
    OutputDebugStringA("during\n");
    captured = capture.Text();
  }
  OutputDebugStringA("after\n");
  EXPECT_EQ(captured, "during\n");
}

TEST_F(DebugOutputTest, LogFileFollowsTheRootOfTheMoment) {
  OutputDebugStringA("in the first root\n");
  std::filesystem::path firstLog = DebugLogPath();
  {
    ScopedTestRoot second;
    OutputDebugStringA("in the second root\n");
    // Read inside the block, because the end of `second` deletes its folder and brings back the
    // first root.
    EXPECT_EQ(ReadFile(DebugLogPath()), "in the second root\n");
  }
  EXPECT_EQ(ReadFile(firstLog), "in the first root\n");
}

TEST_F(DebugOutputTest, TextsFromManyThreadsStayWhole) {
  DebugOutputCapture capture;
  const std::string line(200, 'x');
  {
    // A jthread joins when destroyed, so the closing brace waits for every writer before the file
    // is read.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 4; ++i) {
      writers.emplace_back([&] {
        for (int n = 0; n < 50; ++n) {
          OutputDebugStringA((line + "\n").c_str());
        }
      });
    }
  }
  std::istringstream lines(ReadFile(DebugLogPath()));
  int count = 0;
  for (std::string read; std::getline(lines, read); ++count) {
    ASSERT_EQ(read, line);
  }
  // 4 threads times 50 texts gives 200 lines; at 201 bytes each, the capture holds 40,200.
  EXPECT_EQ(count, 200);
  EXPECT_EQ(capture.Text().size(), 200 * (line.size() + 1));
}

}  // namespace
}  // namespace platform
