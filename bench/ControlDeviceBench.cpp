// The control device's two paths beside their floors, measured in one run:
// - a control request (kMatchServices counting services) from a user process
//   through the device socket into the kernel host and back, beside a plain
//   Unix-socket ping-pong of the same sizes between two processes;
// - the wake of a user thread waiting on its event when the kernel host
//   signals it, beside a plain cross-process futex wake.
// Each is a round trip whose median over five repetitions is printed, then the
// ratio to its floor (the target is within 2x).
//
// Usage: control_device_bench [path of kernelhost]; without a kernel host the
// control request is not measured.

#include "WDM/ControlRecords.h"
#include "DriverCommon/UserServiceHost.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/win32/Windows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <linux/futex.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRepetitions = 5;
constexpr int kIterations = 20000;

// Median over the repetitions of the mean round trip in nanoseconds.
double MedianRoundTrip(const std::function<void()>& roundTrip) {
  for (int i = 0; i < 1000; ++i) roundTrip();  // warm up
  std::vector<double> means;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kIterations; ++i) roundTrip();
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    means.push_back(elapsed.count() / kIterations);
  }
  std::sort(means.begin(), means.end());
  return means[means.size() / 2];
}

void PrintComparison(const char* what, const char* path, double measured, const char* floorName, double floor) {
  std::printf("%-28s %-34s %9.0f ns   %-26s %9.0f ns   ratio %.2fx\n", what, path, measured, floorName, floor,
              measured / floor);
}

// A child process that answers each 40-byte request with a 24-byte reply.
double SocketPingPong() {
  int ends[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    std::array<std::byte, 40> request;
    std::array<std::byte, 24> reply{};
    while (platform::ipc::ReceiveExact(ends[1], request)) {
      if (!platform::ipc::SendAll(ends[1], reply)) break;
    }
    _exit(0);
  }
  close(ends[1]);
  std::array<std::byte, 40> request{};
  std::array<std::byte, 24> reply;
  double result = MedianRoundTrip([&] {
    platform::ipc::SendAll(ends[0], request);
    platform::ipc::ReceiveExact(ends[0], reply);
  });
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return result;
}

long Futex(std::atomic<std::uint32_t>* word, int operation, std::uint32_t value) {
  return syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

// Two shared futex words between two processes: each side wakes the other.
double FutexPingPong() {
  auto* words = static_cast<std::atomic<std::uint32_t>*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  auto* there = new (&words[0]) std::atomic<std::uint32_t>(0);
  auto* back = new (&words[16]) std::atomic<std::uint32_t>(0);
  auto take = [](std::atomic<std::uint32_t>* word) {
    std::uint32_t one = 1;
    while (!word->compare_exchange_strong(one, 0)) {
      Futex(word, FUTEX_WAIT, 0);
      one = 1;
    }
  };
  auto give = [](std::atomic<std::uint32_t>* word) {
    word->store(1);
    Futex(word, FUTEX_WAKE, INT_MAX);
  };
  pid_t child = fork();
  if (child == 0) {
    for (;;) {
      take(there);
      give(back);
    }
  }
  double result = MedianRoundTrip([&] {
    give(there);
    take(back);
  });
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  munmap(words, 4096);
  return result;
}

// The kernel host's side (a child referencing this process's events by pid
// and handle, as the driver does) signals one event; a user thread waiting in
// WaitForSingleObject wakes and answers on the other.
double EventPingPong() {
  HANDLE toUser = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE toHost = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  pid_t user = getpid();
  pid_t host = fork();
  if (host == 0) {
    auto signal = platform::ipc::SharedEvent::Open(user, reinterpret_cast<std::uintptr_t>(toUser));
    auto answer = platform::ipc::SharedEvent::Open(user, reinterpret_cast<std::uintptr_t>(toHost));
    if (!signal || !answer) _exit(1);
    platform::ipc::FutexWaitable waitable = answer->Waitable();
    for (;;) {
      signal->Set();
      platform::ipc::WaitForAnyFutex(std::span(&waitable, 1), std::nullopt);
    }
  }
  // The round trip is driven by the host; here the user thread answers.
  double result = MedianRoundTrip([&] {
    WaitForSingleObject(toUser, INFINITE);
    SetEvent(toHost);
  });
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  CloseHandle(toUser);
  CloseHandle(toHost);
  return result;
}

// Starts the kernel host with one interface in its own root; stopped by the destructor.
class KernelHost {
 public:
  KernelHost(const std::string& program, const std::filesystem::path& root) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("TESSARO_ROOT", root.c_str(), 1);
      execl(program.c_str(), program.c_str(), "--root", root.c_str(), "--plug", "usb", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~KernelHost() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

double ControlRequestRoundTrip(UserServiceHost& host) {
  MatchServicesArgs args{};
  std::strncpy(args.className, "com_quvo_driver_tessaro_device", sizeof(args.className));
  return MedianRoundTrip([&] {
    args.capacity = 0;
    host.Control(kMatchServices, &args, sizeof(args), nullptr, 0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-bench-XXXXXX").string();
  std::filesystem::path root = mkdtemp(pattern.data());
  setenv("TESSARO_ROOT", root.c_str(), 1);

  std::printf("round trips, median of %d x %d\n", kRepetitions, kIterations);
  double futex = FutexPingPong();
  double event = EventPingPong();
  PrintComparison("event wake", "kernel host -> user thread", event / 2, "futex wake", futex / 2);

  if (argc > 1) {
    KernelHost kernelHost(argv[1], root);
    UserServiceHost host(u"TessaroServiceHost");
    for (int attempt = 0; attempt < 500 && !host.Open(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!host.IsOpen()) {
      std::printf("control request: the kernel host did not open its control device\n");
    } else {
      double control = ControlRequestRoundTrip(host);
      double socket = SocketPingPong();
      PrintComparison("control request", "kMatchServices via kernel host", control, "socket ping-pong", socket);
    }
  } else {
    std::printf("control request: not measured (no kernel host given)\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
