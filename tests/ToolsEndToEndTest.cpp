// The tools as a user runs them against the real kernel host: which interface
// they take and how they name it, and how they refuse what they cannot do.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "tests/ChildProcess.h"
#include "tests/KernelHostProcess.h"

namespace {

using tessaro_testing::ChildProcess;
using tessaro_testing::KernelHostProcess;
using tessaro_testing::kPciInterface;
using tessaro_testing::kUsbInterface;

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }
std::filesystem::path AudioClient() { return BuildDir() / "tools/audioclient/audioclient"; }
std::filesystem::path AsioHost() { return BuildDir() / "tools/asiohost/asiohost"; }

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
  int exitCode;
  std::string output;
};

// A test's own folder for what the tools print, beside its root.
std::filesystem::path OutputFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-tools-XXXXXX").string();
    return std::filesystem::path(mkdtemp(pattern.data()));
  }();
  return folder;
}

// Runs a tool to its end with the test's environment (its root included).
Outcome RunTool(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  const auto output = OutputFolder() / "tool.out";
  ChildProcess tool(program, arguments, output);
  int exitCode = tool.Wait();
  return {exitCode, ReadWhole(output)};
}

// The identifiers the rig's PCI Express interfaces get, in plugging order.
constexpr const char* kFirstPci = "0001f2fffe000001";
constexpr const char* kSecondPci = "0001f2fffe000002";

class ToolsOnTheRig : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { std::filesystem::remove_all(OutputFolder()); }

  platform::ScopedTestRoot root_;
};

TEST_F(ToolsOnTheRig, AudioclientUsesTheInterfaceNamedAndSaysWhichItIs) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kPciInterface, kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  for (const char* identifier : {kFirstPci, kSecondPci}) {
    Outcome run = RunTool(AudioClient(), {"--interface", identifier, "--seconds", "2", "--allow-loss"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("interface: '" + std::string(identifier) + "' on PCI Express"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("passed over"), std::string::npos) << run.output;
  }
}

TEST_F(ToolsOnTheRig, AudioclientPassesOverAFirstInterfaceThatCannotStream) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kUsbInterface, kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  Outcome run = RunTool(AudioClient(), {"--seconds", "2", "--allow-loss"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("passed over:\n  '0001f2fffd000001' on bus not reported (service "), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("the engine refused the properties"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("interface: '" + std::string(kFirstPci) + "' on PCI Express"), std::string::npos)
      << run.output;
}

TEST_F(ToolsOnTheRig, ToolsRefuseWhatTheyCannotDoBeforeAnythingRuns) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kUsbInterface, kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  ASSERT_EQ(RunTool(AsioHost(), {"register", (BuildDir() / "ASIO/libTessaroASIO.so").string()}).exitCode, 0);
  struct Case {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {AudioClient(), {"--inputs", "abc"}, 2, "--inputs takes channel numbers such as 0,1, not 'abc'"},
      {AudioClient(), {"--outputs", "1,,2"}, 2, "--outputs takes channel numbers such as 0,1, not '1,,2'"},
      {AudioClient(), {"--seconds", "0"}, 2, "--seconds takes a time above 0"},
      {AudioClient(), {"--frobnicate", "1"}, 2, "unknown option --frobnicate"},
      {AudioClient(), {"--record", "/nonexistent/in.wav"}, 2, "cannot record: the folder /nonexistent does not exist"},
      {AudioClient(), {"--inputs", "0,40"}, 2, "input 40 is past the interface's 32 inputs"},
      {AudioClient(), {"--outputs", "32"}, 2, "output 32 is past the interface's 32 outputs"},
      {AudioClient(), {"--interface", "0001f2fffe0000ff"}, 1, "no interface has the identifier '0001f2fffe0000ff'"},
      {AsioHost(), {"run", "--inputs", "abc"}, 2, "bad option --inputs abc"},
      {AsioHost(),
       {"run", "--record", "/nonexistent/in.wav", "--inputs", "0"},
       2,
       "cannot record: the folder /nonexistent does not exist"},
      {AsioHost(), {"info"}, 1, "the driver takes the first interface, '0001f2fffd000001' on bus not reported"},
  };
  for (const Case& c : cases) {
    Outcome run = RunTool(c.program, c.arguments);
    const std::string what = c.program.filename().string() + " " + c.arguments.front();
    EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << what << "\n" << run.output;
    EXPECT_EQ(run.output.find("recorded"), std::string::npos) << what << "\n" << run.output;
  }
}

TEST_F(ToolsOnTheRig, ToolsNameTheRootTheyLookedAt) {
  const std::string wrong = (root_.Path() / "no-rig-here").string();
  setenv(platform::kSystemRootVariable, wrong.c_str(), 1);
  Outcome listed = RunTool(AsioHost(), {"list"});
  Outcome recorded = RunTool(AudioClient(), {"--root", wrong});
  setenv(platform::kSystemRootVariable, root_.Path().c_str(), 1);
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_NE(listed.output.find("there is no rig in the root " + wrong + " (from TESSARO_ROOT)"), std::string::npos)
      << listed.output;
  EXPECT_EQ(recorded.exitCode, 1);
  EXPECT_NE(recorded.output.find("no kernel host runs in the root " + wrong), std::string::npos) << recorded.output;
}

TEST_F(ToolsOnTheRig, AsiohostSaysWhatToCheckWhenNoPeriodArrives) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  ASSERT_EQ(RunTool(AsioHost(), {"register", (BuildDir() / "ASIO/libTessaroASIO.so").string()}).exitCode, 0);
  // No settings service and no --configure-engine: the engine's clock never locks.
  Outcome run = RunTool(AsioHost(), {"run", "--seconds", "1"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("interface: '" + std::string(kFirstPci) + "' on PCI Express"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("no period arrived"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("TessaroService"), std::string::npos) << run.output;

  Outcome lacking = RunTool(AsioHost(), {"run", "--configure-engine", "--seconds", "1", "--record",
                                         (root_.Path() / "in.wav").string(), "--inputs", "40"});
  EXPECT_EQ(lacking.exitCode, 2) << lacking.output;
  EXPECT_NE(lacking.output.find("input 40 is past the interface's 32 inputs"), std::string::npos) << lacking.output;
}

TEST_F(ToolsOnTheRig, AudioclientStopsWhenItsInterfaceIsPulled) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  const auto output = root_.Path() / "pulled.out";
  ChildProcess client(AudioClient(), {"--seconds", "120"}, output);
  // Bounded only to fail instead of hanging.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadWhole(output).find("engine:") == std::string::npos && !client.HasEnded() &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(kernel.Command("unplug 1"), "ok") << ReadWhole(output);
  EXPECT_EQ(client.Wait(), 4) << ReadWhole(output);
  EXPECT_NE(ReadWhole(output).find("the interface '" + std::string(kFirstPci) + "' on PCI Express (service "),
            std::string::npos)
      << ReadWhole(output);
  EXPECT_NE(ReadWhole(output).find("was pulled during the run"), std::string::npos) << ReadWhole(output);
}

}  // namespace
