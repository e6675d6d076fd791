// The kernel host beside local clients that hold its sockets: clients of the
// control socket that were answered once and ask nothing more, or say half a
// line or nothing, and a thousand connections to its control device from ten
// processes that send nothing or half a header. The tools still get through
// as fast as without them and the host keeps its threads; a connection whose
// request stops halfway is let go once the time for a request has passed,
// and a program's open, quiet control device is kept.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WDM/public/ControlRecords.h"
#include "platform/base/NtStatus.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/DeviceConnection.h"
#include "platform/ipc/DeviceProtocol.h"
#include "platform/ipc/UnixSocket.h"
#include "testing/KernelHostProcess.h"
#include "testing/ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::FileDescriptor;

// The time for a request, shortened from its 10 s.
constexpr std::chrono::milliseconds kRequestTime{2000};
constexpr int kControlPlaces = 32;
// The control socket serves each of its places on a thread of its own.
constexpr std::size_t kControlThreads = kControlPlaces;
constexpr int kAttackingProcesses = 10;
constexpr int kConnectionsEach = 100;

std::size_t ThreadsOf(pid_t pid) {
  std::size_t count = 0;
  std::error_code gone;
  for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", gone), end; !gone && task != end;
       task.increment(gone)) {
    ++count;
  }
  return count;
}

bool Send(int fd, const void* data, std::size_t size) {
  return platform::ipc::SendAll(fd, std::span(static_cast<const std::byte*>(data), size));
}

// What the host sent until it closed the connection; none when it kept it
// open for three times the time for a request.
std::optional<std::string> ReadUntilClosed(int fd) {
  std::string said;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(3 * kRequestTime.count())) != 1) return std::nullopt;
    char c;
    if (read(fd, &c, 1) != 1) return said;
    said += c;
  }
}

// Processes that each hold connections to the control device's socket, most
// saying nothing, some half a header, until the test lets them go.
class DeviceSquatters {
 public:
  DeviceSquatters(const fs::path& socket, int processes, int each) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    for (int p = 0; p < processes; ++p) {
      const pid_t child = fork();
      if (child == 0) {
        close(ready[0]);
        close(release[1]);
        std::vector<FileDescriptor> held;
        const platform::ipc::RequestHeader create{platform::ipc::kRequestMagic,
                                                  static_cast<std::uint32_t>(platform::ipc::RequestKind::kCreate),
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0};
        for (int i = 0; i < each; ++i) {
          held.push_back(platform::ipc::ConnectUnixSocket(socket));
          if (i % 10 == 0) Send(held.back().Get(), &create, sizeof create / 2);
        }
        (void)!write(ready[1], "r", 1);
        char end;
        (void)!read(release[0], &end, 1);
        _exit(0);
      }
      children_.push_back(child);
    }
    close(ready[1]);
    close(release[0]);
    release_ = FileDescriptor(release[1]);
    char said;
    for (int p = 0; p < processes && read(ready[0], &said, 1) == 1; ++p) ++ready_;
    close(ready[0]);
  }
  ~DeviceSquatters() {
    release_.Reset();
    for (pid_t child : children_) waitpid(child, nullptr, 0);
  }

  int Ready() const { return ready_; }

 private:
  std::vector<pid_t> children_;
  FileDescriptor release_;
  int ready_ = 0;
};

class KernelHostUnderAttack : public ::testing::Test {
 protected:
  // A kernel host with a PCI Express interface; `options` for it.
  std::unique_ptr<tessaro_testing::KernelHostProcess> StartHost(const std::vector<std::string>& options = {}) {
    return std::make_unique<tessaro_testing::KernelHostProcess>(
        tessaro_testing::BuiltKernelHost(), root_.Path(), std::vector<std::string>{tessaro_testing::kPciInterface},
        options);
  }
  fs::path Root() const { return root_.Path(); }

  platform::ScopedTestRoot root_;
};

// How long a tool took to its first line holding `marker`, and whether it then
// ended as a tool that got through does.
struct ToolRun {
  std::chrono::milliseconds untilMarker{};
  bool gotThrough = false;
  std::string output;
};

ToolRun RunTool(const fs::path& program, const std::string& arguments, const std::string& marker) {
  ToolRun run;
  const auto started = Clock::now();
  tessaro_testing::ProgramRun tool(program, arguments);
  const bool marked = tool.WaitFor(marker);
  run.untilMarker = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const int exitCode = tool.Finish();
  // audioclient says 3 for a take that lost audio: it got through all the same.
  run.gotThrough = marked && (exitCode == 0 || exitCode == 3);
  run.output = tool.Output();
  return run;
}

ToolRun ListInterfaces() { return RunTool("kernelhost/kernelhost-ctl", "list", "PCI Express"); }
ToolRun Take() { return RunTool("tools/audioclient/audioclient", "--interface 1 --seconds 1", "engine:"); }

// Within the time for a request (10 s), while every one of them still holds on.
TEST_F(KernelHostUnderAttack, ClientsHoldingItsSocketsLockNoToolOutAndTakeNoThreads) {
  auto host = StartHost();
  ASSERT_TRUE(host->IsReady());
  // The floors: each tool on the host alone.
  const ToolRun listAlone = ListInterfaces();
  const ToolRun takeAlone = Take();
  ASSERT_TRUE(listAlone.gotThrough) << listAlone.output;
  ASSERT_TRUE(takeAlone.gotThrough) << takeAlone.output;
  const std::size_t threadsAlone = ThreadsOf(host->Pid());

  std::vector<FileDescriptor> control;
  for (int i = 0; i < kControlPlaces + 8; ++i) {
    control.push_back(platform::ipc::ConnectUnixSocket(Root() / "kernelhost.sock"));
    if (i < kControlPlaces) {
      // Answered once ("error unknown command ''"), then nothing more.
      ASSERT_TRUE(Send(control.back().Get(), "\n", 1));
      std::string answer;
      char c;
      while (!answer.ends_with("\n") && read(control.back().Get(), &c, 1) == 1) answer += c;
      ASSERT_TRUE(answer.starts_with("error unknown command")) << answer;
    } else if (i % 2 == 0) {
      ASSERT_TRUE(Send(control.back().Get(), "li", 2));
    }
  }
  DeviceSquatters squatters(Root() / "devices" / "TessaroServiceHost", kAttackingProcesses, kConnectionsEach);
  ASSERT_EQ(squatters.Ready(), kAttackingProcesses);
  EXPECT_LT(ThreadsOf(host->Pid()), threadsAlone + kControlThreads + 16) << "threads alone: " << threadsAlone;

  const ToolRun listBeside = ListInterfaces();
  const ToolRun takeBeside = Take();
  EXPECT_TRUE(listBeside.gotThrough) << listBeside.output;
  EXPECT_TRUE(takeBeside.gotThrough) << takeBeside.output;
  EXPECT_LT(listBeside.untilMarker, listAlone.untilMarker + std::chrono::seconds(1));
  EXPECT_LT(takeBeside.untilMarker, takeAlone.untilMarker + std::chrono::seconds(1));
  EXPECT_LT(ThreadsOf(host->Pid()), threadsAlone + kControlThreads + 16) << "threads alone: " << threadsAlone;
  EXPECT_TRUE(host->IsRunning());
}

// A program's quiet, open control device is kept however long; a connection
// whose create, or whose later request, stops halfway is let go once the time
// for a request has passed, and not before.
TEST_F(KernelHostUnderAttack, StalledRequestsAreLetGoAfterTheirTimeAndQuietHandlesAreKept) {
  auto host = StartHost({"--request-ms", std::to_string(kRequestTime.count())});
  ASSERT_TRUE(host->IsReady());
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto quiet = platform::ipc::DeviceConnection::Open("TessaroServiceHost", status);
  ASSERT_TRUE(quiet) << std::hex << status;

  const fs::path socket = Root() / "devices" / "TessaroServiceHost";
  platform::ipc::RequestHeader request{
      platform::ipc::kRequestMagic, static_cast<std::uint32_t>(platform::ipc::RequestKind::kCreate), 0, 0, 0, 0, 0, 0};
  FileDescriptor stalled = platform::ipc::ConnectUnixSocket(socket);
  platform::ipc::ReplyHeader reply{};
  ASSERT_TRUE(Send(stalled.Get(), &request, sizeof request));
  ASSERT_TRUE(platform::ipc::ReceiveExact(stalled.Get(), std::as_writable_bytes(std::span(&reply, 1))));
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  const auto begun = Clock::now();
  request.kind = static_cast<std::uint32_t>(platform::ipc::RequestKind::kDeviceControl);
  ASSERT_TRUE(Send(stalled.Get(), &request, 10));
  FileDescriptor halfCreate = platform::ipc::ConnectUnixSocket(socket);
  ASSERT_TRUE(Send(halfCreate.Get(), &request, 10));

  for (int fd : {stalled.Get(), halfCreate.Get()}) {
    EXPECT_EQ(ReadUntilClosed(fd), std::optional<std::string>(""));
    EXPECT_GE(Clock::now() - begun, kRequestTime);
  }
  MatchServicesArgs count{};
  std::strcpy(count.className, kDeviceServiceClassName);
  EXPECT_EQ(quiet->DeviceControl(ServiceHostControlCode(kMatchServices), &count, sizeof count, nullptr, 0).status,
            STATUS_SUCCESS);
  EXPECT_EQ(count.count, 1u);
}

}  // namespace
