// A device socket beside clients that hold connections: those that never
// finish a request are let go, quiet open files are kept, and neither many
// connections nor many requests held in the driver take a thread each or lock
// another program out.

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/NtStatus.h"
#include "platform/clock/TestClock.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/DeviceConnection.h"
#include "platform/ipc/DeviceListener.h"
#include "platform/ipc/ObjectNames.h"

namespace platform::ipc {
namespace {

constexpr char kDevice[] = "CrowdDevice";
constexpr std::uint32_t kEcho = 1;   // answers at once
constexpr std::uint32_t kHold = 2;   // answers once the test lets it
constexpr std::uint32_t kGated = 3;  // answers once a byte comes through the device's gate
// The time for a request the listener keeps by default, on the test clock.
constexpr Ticks kRequestTime = 10 * kTicksPerSecond;
// The connections one process may hold.
constexpr int kPlacesOfAProcess = 64;
// How long a check waits for what must come at once.
constexpr std::chrono::milliseconds kPatience{10000};

// What the listener did, and the requests it holds until the test lets them go.
struct Device {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> journal;
  int holding = 0;
  bool released = false;
  // The reading end of a pipe, for a device in another process than the test.
  int gate = -1;

  void Note(const std::string& entry) {
    std::lock_guard guard(mutex);
    journal.push_back(entry);
    changed.notify_all();
  }
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, kPatience, condition);
  }
  void Hold() {
    std::unique_lock guard(mutex);
    ++holding;
    changed.notify_all();
    changed.wait(guard, [this] { return released; });
  }
  void Release() {
    std::lock_guard guard(mutex);
    released = true;
    changed.notify_all();
  }
};

class CrowdFile : public DeviceFileHandler {
 public:
  explicit CrowdFile(Device& device) : device_(device) {}

  DeviceReply HandleRequest(const DeviceRequest& request) override {
    switch (request.kind) {
      case RequestKind::kCreate:
        device_.Note("create");
        break;
      case RequestKind::kCleanup:
        device_.Note("cleanup");
        break;
      case RequestKind::kClose:
        device_.Note("close");
        break;
      case RequestKind::kDeviceControl:
        if (request.ioControlCode == kHold) device_.Hold();
        if (request.ioControlCode == kGated) {
          char byte = 0;
          (void)!read(device_.gate, &byte, 1);
        }
        break;
    }
    return {STATUS_SUCCESS, 0, {}, {}};
  }

 private:
  Device& device_;
};

std::unique_ptr<DeviceListener> Serve(const std::string& name, Device& device) {
  return DeviceListener::Start(DeviceSocketPath(name),
                               [&device](const DeviceCaller&) { return std::make_unique<CrowdFile>(device); });
}

std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

RequestHeader Header(RequestKind kind, std::uint32_t code = 0) {
  return {kRequestMagic, static_cast<std::uint32_t>(kind), code, 0, 0, 0, 0, 0};
}

bool SendBytes(int fd, const void* data, std::size_t size) {
  return SendAll(fd, std::span(static_cast<const std::byte*>(data), size));
}

// A connection to the device that has said nothing yet.
FileDescriptor Connected() { return ConnectUnixSocket(DeviceSocketPath(kDevice)); }

// A connection whose create was answered with success; invalid otherwise.
FileDescriptor OpenedOverRawSocket() {
  FileDescriptor raw = Connected();
  const RequestHeader create = Header(RequestKind::kCreate);
  ReplyHeader reply{};
  if (!raw.IsValid() || !SendBytes(raw.Get(), &create, sizeof create) ||
      !ReceiveExact(raw.Get(), std::as_writable_bytes(std::span(&reply, 1))) || reply.status != STATUS_SUCCESS) {
    return {};
  }
  return raw;
}

// Whether the host let the connection go (it reads to its end) within the patience.
bool LetGo(int fd) {
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(kPatience.count())) != 1) return false;
    char byte;
    const ssize_t got = read(fd, &byte, 1);
    if (got <= 0) return true;
  }
}

bool KeptNow(int fd) {
  pollfd readable{fd, POLLIN, 0};
  return poll(&readable, 1, 0) == 0;
}

NTSTATUS EchoThroughOpen() {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto connection = DeviceConnection::Open(kDevice, status);
  if (!connection) return status;
  return connection->DeviceControl(kEcho, nullptr, 0, nullptr, 0).status;
}

// The status another process gets when it opens the device and asks once.
NTSTATUS EchoFromAnotherProcess() {
  int answer[2];
  if (pipe(answer) != 0) return STATUS_UNSUCCESSFUL;
  const pid_t child = fork();
  if (child == 0) {
    const NTSTATUS status = EchoThroughOpen();
    (void)!write(answer[1], &status, sizeof status);
    _exit(0);
  }
  close(answer[1]);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (read(answer[0], &status, sizeof status) != sizeof status) status = STATUS_UNSUCCESSFUL;
  close(answer[0]);
  waitpid(child, nullptr, 0);
  return status;
}

class CrowdedDeviceSocket : public ::testing::Test {
 protected:
  void Start() {
    listener_ = Serve(kDevice, device_);
    ASSERT_TRUE(listener_);
  }
  void TearDown() override {
    device_.Release();
    listener_.reset();
  }

  ScopedTestRoot root_;
  TestClock clock_;
  ScopedProcessClock onTestClock_{clock_};
  Device device_;
  std::unique_ptr<DeviceListener> listener_;
};

// A thousand connections that send nothing, or half a header, hold no thread
// each; the newest of a process take the places of its oldest, and an open
// finds its place at once.
TEST_F(CrowdedDeviceSocket, ConnectionsThatSayNothingTakeNoThreadsAndLockNoProgramOut) {
  Start();
  const std::size_t threadsBefore = ThreadCount();
  std::vector<FileDescriptor> silent;
  for (int i = 0; i < 1000; ++i) {
    silent.push_back(Connected());
    ASSERT_TRUE(silent.back().IsValid()) << i;
    if (i % 50 == 0) {
      const RequestHeader create = Header(RequestKind::kCreate);
      ASSERT_TRUE(SendBytes(silent.back().Get(), &create, sizeof create / 2));
    }
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(EchoThroughOpen(), STATUS_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_LT(ThreadCount(), threadsBefore + 8) << "threads before: " << threadsBefore;
  EXPECT_TRUE(LetGo(silent.front().Get())) << "the one waiting longest gave its place";
  EXPECT_TRUE(KeptNow(silent.back().Get())) << "the newest keeps its place";
}

// A create that does not come whole within the time for a request, from the
// connection on, and a request of an open file that stalls, from its first
// byte, are let go; an open file that sends nothing is kept however long.
TEST_F(CrowdedDeviceSocket, RequestsThatNeverComeWholeAreLetGoAndQuietOpenFilesAreKept) {
  Start();
  FileDescriptor quiet = OpenedOverRawSocket();
  FileDescriptor stalling = OpenedOverRawSocket();
  ASSERT_TRUE(quiet.IsValid() && stalling.IsValid());
  // Their creates were timed; once that time has passed nothing is.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(kRequestTime);

  const RequestHeader control = Header(RequestKind::kDeviceControl, kEcho);
  ASSERT_TRUE(SendBytes(stalling.Get(), &control, 10));
  // The listener timed the stalled request.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  FileDescriptor silent = Connected();
  FileDescriptor halfCreate = Connected();
  const RequestHeader create = Header(RequestKind::kCreate);
  ASSERT_TRUE(SendBytes(halfCreate.Get(), &create, sizeof create - 1));
  // Connections are taken in the order they came: once a later one is open,
  // these two are timed too.
  FileDescriptor later = OpenedOverRawSocket();
  ASSERT_TRUE(later.IsValid());

  clock_.Advance(kRequestTime - 1);
  for (int fd : {silent.Get(), halfCreate.Get(), stalling.Get(), quiet.Get()}) EXPECT_TRUE(KeptNow(fd)) << fd;
  clock_.Advance(1);
  EXPECT_TRUE(LetGo(silent.Get()));
  EXPECT_TRUE(LetGo(halfCreate.Get()));
  EXPECT_TRUE(LetGo(stalling.Get()));
  EXPECT_TRUE(device_.WaitFor([&] { return device_.journal.size() == 5; }));
  EXPECT_EQ(device_.journal, (std::vector<std::string>{"create", "create", "create", "cleanup", "close"}))
      << "the stalled file was closed as if its program had closed it";

  clock_.Advance(100 * kRequestTime);
  for (int fd : {quiet.Get(), later.Get()}) {
    const RequestHeader echo = Header(RequestKind::kDeviceControl, kEcho);
    ReplyHeader reply{};
    ASSERT_TRUE(SendBytes(fd, &echo, sizeof echo));
    ASSERT_TRUE(ReceiveExact(fd, std::as_writable_bytes(std::span(&reply, 1))));
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
  }
}

// A process that holds every place it may have with open files is refused
// another, in words; another process still opens the device.
TEST_F(CrowdedDeviceSocket, AProcessWithEveryPlaceItMayHoldIsRefusedAnotherInWords) {
  Start();
  std::vector<FileDescriptor> opened;
  for (int i = 0; i < kPlacesOfAProcess; ++i) {
    opened.push_back(OpenedOverRawSocket());
    ASSERT_TRUE(opened.back().IsValid()) << i;
  }
  EXPECT_EQ(EchoThroughOpen(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(EchoFromAnotherProcess(), STATUS_SUCCESS);
  EXPECT_TRUE(KeptNow(opened.front().Get()));
}

// Requests a driver holds, many from one process: they take a bounded number
// of threads, and another process's request is answered meanwhile.
TEST_F(CrowdedDeviceSocket, RequestsHeldInTheDriverTakeBoundedThreadsAndHoldUpNoOtherProcess) {
  Start();
  const std::size_t threadsBefore = ThreadCount();
  std::vector<FileDescriptor> holding;
  for (int i = 0; i < 40; ++i) {
    holding.push_back(OpenedOverRawSocket());
    ASSERT_TRUE(holding.back().IsValid()) << i;
  }
  // Those past the threads the process may have wait behind its own.
  const RequestHeader hold = Header(RequestKind::kDeviceControl, kHold);
  for (auto& connection : holding) ASSERT_TRUE(SendBytes(connection.Get(), &hold, sizeof hold));
  ASSERT_TRUE(device_.WaitFor([&] { return device_.holding >= 8; }));
  EXPECT_EQ(EchoFromAnotherProcess(), STATUS_SUCCESS);
  EXPECT_LT(ThreadCount(), threadsBefore + 20) << "threads before: " << threadsBefore;
  device_.Release();
  for (auto& connection : holding) {
    ReplyHeader reply{};
    ASSERT_TRUE(ReceiveExact(connection.Get(), std::as_writable_bytes(std::span(&reply, 1))));
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
  }
}

// A host that may start no more threads goes on serving with those it has.
TEST_F(CrowdedDeviceSocket, AThreadThatCannotStartEndsNothing) {
  int ready[2];
  int gate[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(gate), 0);
  const pid_t host = fork();
  if (host == 0) {
    Device device;
    device.gate = gate[0];
    auto listener = Serve(kDevice, device);
    // Root may start threads past any limit: the host runs as nobody.
    const rlimit none{0, 0};
    if (!listener || (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) || setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(1);
    }
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1);
  close(ready[0]);
  close(gate[0]);
  // Requests at once, the first held until every caller is under way (not
  // until each is connected: a host serving one request at a time would
  // never connect the others): the host would take a thread for each.
  std::vector<NTSTATUS> statuses(4, STATUS_UNSUCCESSFUL);
  std::latch started(static_cast<std::ptrdiff_t>(statuses.size()));
  std::vector<std::thread> callers;
  for (auto& status : statuses) {
    callers.emplace_back([&status, &started] {
      started.count_down();
      auto connection = DeviceConnection::Open(kDevice, status);
      if (connection) status = connection->DeviceControl(kGated, nullptr, 0, nullptr, 0).status;
    });
  }
  started.wait();
  const std::string opening(statuses.size(), 'g');
  EXPECT_EQ(write(gate[1], opening.data(), opening.size()), static_cast<ssize_t>(opening.size()));
  for (auto& caller : callers) caller.join();
  close(gate[1]);
  for (NTSTATUS status : statuses) EXPECT_EQ(status, STATUS_SUCCESS);
  int status = 0;
  EXPECT_EQ(waitpid(host, &status, WNOHANG), 0) << "the host ended, status " << status;
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
}

}  // namespace
}  // namespace platform::ipc
