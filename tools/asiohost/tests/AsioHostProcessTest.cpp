// The host program as a user runs it, against the real driver library.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

struct Outcome {
  int exitCode;
  std::string output;
};

Outcome RunHost(const std::string& arguments) {
  const std::string command = (BuildDir() / "tools/asiohost/asiohost").string() + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class AsioHostProgram : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
};

TEST_F(AsioHostProgram, BadCommandLinesAreUsageErrors) {
  for (const char* arguments : {"", "frobnicate", "run --seconds x", "run --record a.wav", "run --inputs 1,a",
                                "info --driver"}) {
    EXPECT_EQ(RunHost(arguments).exitCode, 2) << arguments;
  }
}

// The driver list of a root with no rig would read as empty: it is a wrong root.
TEST_F(AsioHostProgram, ListingARootWithNoRigSaysSo) {
  Outcome listed = RunHost("list");
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_NE(listed.output.find("no rig runs in the root " + root_.Path().string()), std::string::npos) << listed.output;
  EXPECT_EQ(RunHost("info").exitCode, 1);
}

// The driver registers in the root's registry whether or not a rig runs
// there; info on a root with no rig says so before it loads the driver.
TEST_F(AsioHostProgram, TheDriverRegistersOnARootWithNoRigWhereInfoNamesTheMissingRig) {
  const auto library = BuildDir() / "ASIO/libTessaroASIO.so";
  if (!std::filesystem::exists(library)) GTEST_SKIP() << "the driver library is not in this tree";
  EXPECT_EQ(RunHost("register " + library.string()).exitCode, 0);
  Outcome info = RunHost("info");
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_NE(info.output.find("no rig runs in the root " + root_.Path().string()), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("init failed"), std::string::npos) << info.output;
  EXPECT_EQ(RunHost("unregister " + library.string()).exitCode, 0);
}

}  // namespace
