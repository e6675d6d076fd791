// The kernel host as a real process: the control device's requests through its
// socket, bad input from a program, and plugging while it runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "WDM/public/ControlRecords.h"
#include "platform/base/NtStatus.h"
#include "platform/ipc/DeviceConnection.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/ipc/UnixSocket.h"

extern char** environ;

namespace {

using platform::ipc::DeviceConnection;

// A kernel host with a root of its own, stopped (and checked to stop cleanly) at the end.
class KernelHostProcess {
 public:
  explicit KernelHostProcess(std::vector<std::string> plug) {
    char pattern[] = "/tmp/tessaro-kernelhost-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("TESSARO_ROOT", root_.c_str(), 1);
    std::string program = std::string(std::getenv("TESSARO_BUILD_DIR")) + "/kernelhost/kernelhost";
    std::vector<std::string> arguments{program, "--root", root_.string(), "--ready-file", (root_ / "ready").string()};
    for (auto& name : plug) {
      arguments.push_back("--plug");
      arguments.push_back(name);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (root_ / "kernelhost.log").c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(0, posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
    // Start-up is bounded by real time only to fail instead of hanging.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(root_ / "ready") && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(root_ / "ready"));
  }

  ~KernelHostProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the kernel host stops cleanly";
    std::filesystem::remove_all(root_);
    unsetenv("TESSARO_ROOT");
  }

  bool IsRunning() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::string Control(const std::string& line) {
    auto connection = platform::ipc::ConnectUnixSocket(root_ / "kernelhost.sock");
    std::string text = line + "\n";
    platform::ipc::SendAll(connection.Get(), std::as_bytes(std::span(text.data(), text.size())));
    std::string answer;
    char c;
    while (read(connection.Get(), &c, 1) == 1 && c != '\n') answer += c;
    return answer;
  }

 private:
  std::filesystem::path root_;
  pid_t pid_ = 0;
};

std::unique_ptr<DeviceConnection> OpenControlDevice(NTSTATUS& status) {
  return DeviceConnection::Open("TessaroServiceHost", status);
}

template <typename Record>
NTSTATUS Send(DeviceConnection& device, std::uint32_t request, Record& record) {
  return device.DeviceControl(ServiceHostControlCode(request), &record, sizeof record, nullptr, 0).status;
}

MatchServicesArgs CountServices() {
  MatchServicesArgs args{};
  std::strcpy(args.className, kDeviceServiceClassName);
  return args;
}

TEST(KernelHostProcess, ControlDeviceFailsCleanlyWithoutAnInterface) {
  KernelHostProcess host({"none"});
  NTSTATUS status;
  EXPECT_EQ(nullptr, OpenControlDevice(status));
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, status);
}

TEST(KernelHostProcess, BadInputGetsClearStatusesAndTheHostKeepsRunning) {
  KernelHostProcess host({"usb"});
  NTSTATUS status;
  auto device = OpenControlDevice(status);
  ASSERT_NE(nullptr, device) << std::hex << status;

  auto count = CountServices();
  ASSERT_EQ(STATUS_SUCCESS, Send(*device, kMatchServices, count));
  EXPECT_EQ(1u, count.count);

  std::vector<std::byte> shortRecord(100);
  EXPECT_EQ(STATUS_INVALID_PARAMETER,
            device->DeviceControl(ServiceHostControlCode(kMatchServices), shortRecord.data(), 100, nullptr, 0).status);
  EXPECT_EQ(STATUS_ACCESS_VIOLATION,
            device->DeviceControl(ServiceHostControlCode(kMatchServices), reinterpret_cast<void*>(0x10),
                                  sizeof(MatchServicesArgs), nullptr, 0)
                .status)
      << "a record at a bad address";
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::memcpy(page, &count, sizeof count);
  mprotect(page, 4096, PROT_READ);
  EXPECT_EQ(STATUS_ACCESS_VIOLATION,
            device->DeviceControl(ServiceHostControlCode(kMatchServices), page, sizeof count, nullptr, 0).status)
      << "a record in read-only memory";
  munmap(page, 4096);

  auto intoNowhere = CountServices();
  intoNowhere.capacity = 4;
  intoNowhere.ids = 0x20;
  EXPECT_EQ(STATUS_ACCESS_VIOLATION, Send(*device, kMatchServices, intoNowhere));

  // A ring in memory the kernel host cannot share is refused.
  auto event = platform::ipc::SharedEvent::Create(0x4321, false, false);
  std::vector<std::uint8_t> heapRing(4096);
  std::uint32_t heapOffset = 0;
  RegisterMessageRingArgs heap{0x4321, kNotificationRingKind, 64, 64, 0, reinterpret_cast<std::uint64_t>(&heapOffset),
                               reinterpret_cast<std::uint64_t>(heapRing.data())};
  EXPECT_EQ(STATUS_UNSUCCESSFUL, Send(*device, kRegisterMessageRing, heap));

  // A connection answers only the handle that opened it.
  auto other = OpenControlDevice(status);
  ASSERT_NE(nullptr, other);
  OpenServiceArgs open{2, 0x4B45524E, 0};
  ASSERT_EQ(STATUS_SUCCESS, Send(*device, kOpenService, open));
  EXPECT_EQ(1001u, open.connection);
  CloseServiceArgs foreign{open.connection};
  EXPECT_EQ(STATUS_ACCESS_DENIED, Send(*other, kCloseService, foreign));
  EXPECT_EQ(STATUS_SUCCESS, Send(*device, kCloseService, foreign));

  EXPECT_TRUE(host.IsRunning());
  count = CountServices();
  EXPECT_EQ(STATUS_SUCCESS, Send(*device, kMatchServices, count));
}

TEST(KernelHostProcess, RingHearsOfInterfacesPluggedAndPulledWhileItRuns) {
  KernelHostProcess host({"usb"});
  NTSTATUS status;
  auto device = OpenControlDevice(status);
  ASSERT_NE(nullptr, device);
  auto event = platform::ipc::SharedEvent::Create(0x77, false, false);
  auto memory = platform::ipc::SharedMemoryRegion::Allocate(4096 + 64);
  auto* ring = static_cast<std::uint8_t*>(memory->Address());
  auto* writeOffset = reinterpret_cast<std::uint32_t*>(ring + 4096);
  RegisterMessageRingArgs args{0x77, kNotificationRingKind, 64, 64, 0, reinterpret_cast<std::uint64_t>(writeOffset),
                               reinterpret_cast<std::uint64_t>(ring)};
  ASSERT_EQ(STATUS_SUCCESS, Send(*device, kRegisterMessageRing, args));

  std::string answer = host.Control("plug pcie");
  ASSERT_EQ("ok 2", answer);
  ServiceHostMessage message;
  std::memcpy(&message, ring, sizeof message);
  EXPECT_EQ(std::uint32_t{kServiceAddedMessage}, message.type);
  EXPECT_EQ(2u, *reinterpret_cast<std::uint32_t*>(message.payload));
  EXPECT_TRUE(event->IsSignalled());

  ASSERT_EQ("ok", host.Control("unplug 2"));
  std::memcpy(&message, ring + 64, sizeof message);
  EXPECT_EQ(std::uint32_t{kServiceRemovedMessage}, message.type);
  EXPECT_EQ(1u, *reinterpret_cast<std::uint32_t*>(message.payload));
  EXPECT_EQ(128u, *writeOffset);
  EXPECT_EQ("error unknown interface 'ACPI\\X'", host.Control("plug ACPI\\X"));
}

TEST(KernelHostProcess, StopsCleanlyWhileAProgramHoldsTheDeviceOpen) {
  NTSTATUS status;
  std::unique_ptr<DeviceConnection> device;
  {
    KernelHostProcess host({"usb", "pcie"});
    device = OpenControlDevice(status);
    ASSERT_NE(nullptr, device);
    OpenServiceArgs open{3, 0x48545450, 0};
    ASSERT_EQ(STATUS_SUCCESS, Send(*device, kOpenService, open));
  }
  auto count = CountServices();
  EXPECT_EQ(STATUS_NO_SUCH_DEVICE, Send(*device, kMatchServices, count)) << "the host is gone";
}

}  // namespace
