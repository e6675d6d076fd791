// Programs that treat the memory they share with the driver as they should
// not, across real processes: one that cuts the files behind its shared areas
// short in the middle of its take, and programs killed in the middle of
// theirs. The kernel host stays up, every take beside them runs to its end,
// and nothing of a killed program stays behind.

#include <gtest/gtest.h>

#include <signal.h>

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
std::filesystem::path EndpointTool() { return BuildDir() / "tools/endpoint/endpoint"; }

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

// Whether the kernel host still maps a file of process `pid` (by the name it
// had in the root or has among the process's memory files).
bool HostMapsFilesOf(pid_t host, pid_t pid) {
  const std::string folder = "/objects/" + std::to_string(pid) + "/";
  const std::string memoryFile = "tessaro." + std::to_string(pid) + ".";
  for (const SharedFileMapping& mapping : platform::ipc::testing::SharedFileMappings(host)) {
    if (mapping.file.find(folder) != std::string::npos || mapping.file.find(memoryFile) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Programs killed in the middle of their takes, one through the control
// device and one through an endpoint: nothing of theirs stays in the root's
// objects folder, nor in the kernel host's memory.
TEST_F(SharedFilesOnTheRig, ProgramsKilledMidTakeLeaveNothingBehind) {
  platform::ScopedTestRoot root;
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root.Path(), {tessaro_testing::kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  const auto objects = root.Path() / "objects";
  std::filesystem::create_directories(objects);
  FolderEvents objectEvents(objects);
  FolderEvents events(root.Path());
  const auto takeOutput = root.Path() / "take.out";
  const auto recordingOutput = root.Path() / "recording.out";
  ChildProcess take(AudioClient(), {"--seconds", "60", "--inputs", "0", "--allow-loss"}, takeOutput);
  ChildProcess recording(EndpointTool(),
                         {"record", "TessaroWaveInStereoSRC1", (root.Path() / "recording.wav").string(), "--rate",
                          "48000", "--seconds", "60", "--allow-loss"},
                         recordingOutput);
  ASSERT_TRUE(events.WaitUntil(
      [&] {
        return SaysRunning(takeOutput, take) &&
               (ReadTextFile(recordingOutput).find("endpoint: running") != std::string::npos || recording.HasEnded());
      },
      std::chrono::seconds(60)));
  const pid_t killed[] = {take.Pid(), recording.Pid()};
  ASSERT_FALSE(take.HasEnded()) << ReadTextFile(takeOutput);
  ASSERT_FALSE(recording.HasEnded()) << ReadTextFile(recordingOutput);
  kill(take.Pid(), SIGKILL);
  kill(recording.Pid(), SIGKILL);
  take.Wait();
  recording.Wait();

  // Bounded only to fail instead of hanging; the host lets go of their
  // memory when it has seen them go, which no folder event announces.
  EXPECT_TRUE(objectEvents.WaitUntil([&] { return std::filesystem::is_empty(objects); }, std::chrono::seconds(10)))
      << "left in the objects folder: " << std::filesystem::directory_iterator(objects)->path()
      << " (the take was process " << killed[0] << ", the recording " << killed[1] << ")";
  for (const pid_t pid : killed) {
    EXPECT_TRUE(objectEvents.WaitUntil([&] { return !HostMapsFilesOf(kernel.Pid(), pid); }, std::chrono::seconds(10)))
        << "the kernel host still maps memory of process " << pid;
  }
  EXPECT_TRUE(kernel.IsRunning());
}

}  // namespace
