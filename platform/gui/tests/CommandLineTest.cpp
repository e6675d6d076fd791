/*
 * Checks that joining arguments into one command line and splitting it again gives back the same
 * list, for no arguments, blanks, an empty argument, quotes and trailing backslashes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/WinMain.h"

namespace {

TEST(CommandLine, ArgumentsSurviveTheTripThroughOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--capture-probe", "/tmp/probe.txt"},
      {"a b", "", "tab\there"},
      {"say \"hi\"", "back\\slash", "ends\\", "\\\"", "C:\\Program Files\\"},
  };
  for (const auto& arguments : cases) {
    const std::string line = platform::gui::JoinCommandLine(arguments);
    SCOPED_TRACE(line);
    EXPECT_EQ(platform::gui::SplitCommandLine(line), arguments);
  }
  // The round trip would also pass with needless quotes; plain arguments must stay bare.
  EXPECT_EQ(platform::gui::JoinCommandLine({"--capture-probe", "file"}), "--capture-probe file");
}

}  // namespace
