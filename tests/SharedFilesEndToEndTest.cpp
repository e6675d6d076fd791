// Programs that treat the memory they share with the driver as they should
// not, across real processes: one that cuts the files behind its shared areas
// short in the middle of its take. The kernel host stays up, and every take
// beside it runs to its end.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WDM/public/ClientRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/testing/SharedFileMappings.h"
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"
#include "testing/ToolContinuity.h"

namespace {

using platform::ipc::testing::SharedFileMapping;
using tessaro_testing::ChildProcess;
using tessaro_testing::KernelHostProcess;
using tessaro_testing::ReadTextFile;

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }
std::filesystem::path AudioClient() { return BuildDir() / "tools/audioclient/audioclient"; }

// An input-only take, long enough to be cut into.
const std::vector<std::string> kTake{"--seconds", "4", "--inputs", "0", "--allow-loss"};
constexpr const char* kAudioclientRunning = "running:";

// Far beyond any take's length: a tool still running then is stuck.
constexpr std::chrono::seconds kToolPatience{90};

bool IsMemoryOfLength(const SharedFileMapping& mapping, std::uint64_t length) {
  return mapping.file.find("memory-") != std::string::npos && mapping.end - mapping.start == length;
}

// The areas of an audioclient take the driver keeps locked, and the files behind them.
struct SharedArea {
  const char* name;
  std::function<bool(const SharedFileMapping&)> isItsFile;
};

const SharedArea kSharedAreas[] = {
    {"audio buffer", [](const auto& mapping) { return IsMemoryOfLength(mapping, SharedAudioBuffer::kSize); }},
    {"buffer-switch and period words", [](const auto& mapping) { return IsMemoryOfLength(mapping, 0x1000); }},
    {"events", [](const auto& mapping) { return mapping.file.find("event-") != std::string::npos; }},
    {"message ring", [](const auto& mapping) { return IsMemoryOfLength(mapping, 0x2000); }},
};

// A take that ran to its end: nine periods in ten at least arrived (a kernel
// host gone a second into a take of four loses three in four).
void ExpectWholeTake(const std::string& who, const std::filesystem::path& output, std::optional<int> exitCode) {
  const std::string text = ReadTextFile(output);
  EXPECT_EQ(exitCode, 0) << who << "\n" << text;
  EXPECT_EQ(text.find("the take stopped"), std::string::npos) << who << "\n" << text;
  const auto continuity = tessaro_testing::ParseToolContinuity(text);
  ASSERT_TRUE(continuity) << who << "\n" << text;
  EXPECT_GE(continuity->periods * 10, continuity->expected * 9) << who << "\n" << text;
}

bool SaysRunning(const std::filesystem::path& output, ChildProcess& program) {
  return ReadTextFile(output).find(kAudioclientRunning) != std::string::npos || program.HasEnded();
}

class SharedFilesOnTheRig : public ::testing::Test {};

// During a take, a program cuts the files behind one of its shared areas to
// nothing, as anyone with its rights could (through its open files, or
// through a file's path where it has one): refused, and its take and another
// program's beside it run on whole while the driver writes those areas.
TEST_F(SharedFilesOnTheRig, AProgramCuttingItsSharedFilesShortMidTakeHarmsNoOne) {
  for (const SharedArea& area : kSharedAreas) {
    SCOPED_TRACE(area.name);
    platform::ScopedTestRoot root;
    KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root.Path(), {tessaro_testing::kPciInterface});
    ASSERT_TRUE(kernel.IsReady());
    FolderEvents events(root.Path());
    const auto besideOutput = root.Path() / "beside.out";
    const auto programOutput = root.Path() / "program.out";
    ChildProcess beside(AudioClient(), kTake, besideOutput);
    ChildProcess program(AudioClient(), kTake, programOutput);
    ASSERT_TRUE(
        events.WaitUntil([&] { return SaysRunning(besideOutput, beside) && SaysRunning(programOutput, program); },
                         std::chrono::seconds(60)))
        << ReadTextFile(programOutput);
    ASSERT_FALSE(program.HasEnded()) << ReadTextFile(programOutput);

    int cut = 0;
    for (const SharedFileMapping& mapping : platform::ipc::testing::SharedFileMappings(program.Pid())) {
      if (!area.isItsFile(mapping)) continue;
      EXPECT_EQ(platform::ipc::testing::CutToNothing(program.Pid(), mapping), EPERM) << mapping.file;
      ++cut;
    }
    EXPECT_GT(cut, 0) << "the program shares no such file";
    // Another interface comes: the driver writes every program's message ring.
    EXPECT_EQ(kernel.Command(std::string("plug ") + tessaro_testing::kUsbInterface).rfind("ok ", 0), 0u);

    const auto programEnd = program.WaitAtMost(kToolPatience);
    const auto besideEnd = beside.WaitAtMost(kToolPatience);
    EXPECT_TRUE(kernel.IsRunning());
    ExpectWholeTake("the program", programOutput, programEnd);
    ExpectWholeTake("the program beside it", besideOutput, besideEnd);
  }
}

}  // namespace
