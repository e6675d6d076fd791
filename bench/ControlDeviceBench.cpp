// The control device's two paths beside their floors, measured in one run:
// - a control request (kMatchServices counting services) from a user process
//   through the device socket into the kernel host and back, beside a plain
//   Unix-socket ping-pong of the same sizes between two processes;
// - the wake of a user thread waiting on its event when the kernel host
//   signals it, beside a plain cross-process futex wake.
// Each path and its floor run in alternating blocks, so both see the same
// load; the medians of the blocks' mean round trips are printed with their
// ratio (the target is within 1.5x, quiet and loaded). Wakes are half a round trip.
//
// Usage: control_device_bench [path of kernelhost]; by default the kernel host
// built beside this program. Without one the control request is not measured.

#include "DriverCommon/Client/UserServiceHost.h"
#include "WDM/public/ControlRecords.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/SocketPingPong.h"
#include "bench/support/StopSignals.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/win32/Windows.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"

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

constexpr int kBlocks = 9;
constexpr int kIterations = 10000;

double BlockMean(const std::function<void()>& roundTrip) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kIterations; ++i) roundTrip();
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / kIterations;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians (ns) of the subject's and the floor's block means, in alternating blocks.
std::pair<double, double> InterleavedMedians(const std::function<void()>& subject,
                                             const std::function<void()>& floor) {
  for (int i = 0; i < 1000; ++i) {
    subject();
    floor();
  }
  std::vector<double> subjectMeans;
  std::vector<double> floorMeans;
  for (int block = 0; block < kBlocks; ++block) {
    subjectMeans.push_back(BlockMean(subject));
    floorMeans.push_back(BlockMean(floor));
  }
  return {Median(subjectMeans), Median(floorMeans)};
}

void PrintComparison(const char* what, const char* path, double measured, const char* floorName, double floor) {
  std::printf("%-16s %-32s %8.0f ns   %-18s %8.0f ns   ratio %.2fx\n", what, path, measured, floorName, floor,
              measured / floor);
}

long Futex(std::atomic<std::uint32_t>* word, int operation) {
  return syscall(SYS_futex, word, operation, operation == FUTEX_WAKE ? INT_MAX : 0, nullptr, nullptr, 0);
}

void TakeFutex(std::atomic<std::uint32_t>* word) {
  std::uint32_t one = 1;
  while (!word->compare_exchange_strong(one, 0)) {
    Futex(word, FUTEX_WAIT);
    one = 1;
  }
}

void GiveFutex(std::atomic<std::uint32_t>* word) {
  word->store(1);
  Futex(word, FUTEX_WAKE);
}

// Two shared futex words between two processes: each side wakes the other.
class FutexPingPong {
 public:
  FutexPingPong()
      : page_(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)),
        there_(new (page_) std::atomic<std::uint32_t>(0)),
        back_(new (static_cast<char*>(page_) + 64) std::atomic<std::uint32_t>(0)),
        child_([this] {
          for (;;) {
            TakeFutex(there_);
            GiveFutex(back_);
          }
        }) {}
  ~FutexPingPong() { munmap(page_, 4096); }
  void RoundTrip() {
    GiveFutex(there_);
    TakeFutex(back_);
  }

 private:
  void* page_;
  std::atomic<std::uint32_t>* there_;
  std::atomic<std::uint32_t>* back_;
  bench_support::Child child_;
};

// The kernel host's side (a child referencing this process's events by pid
// and handle, as the driver does) signals one event; the user thread waiting
// in WaitForSingleObject wakes and answers on the other.
class EventPingPong {
 public:
  EventPingPong()
      : toUser_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        toHost_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        user_(getpid()),
        host_([this] { Serve(); }) {}
  ~EventPingPong() {
    CloseHandle(toUser_);
    CloseHandle(toHost_);
  }
  // The host answers each wake of its own by waking the user again.
  void RoundTrip() {
    SetEvent(toHost_);
    WaitForSingleObject(toUser_, INFINITE);
  }

 private:
  void Serve() {
    auto signal = platform::ipc::SharedEvent::Open(user_, reinterpret_cast<std::uintptr_t>(toUser_));
    auto answer = platform::ipc::SharedEvent::Open(user_, reinterpret_cast<std::uintptr_t>(toHost_));
    if (!signal || !answer) return;
    platform::ipc::FutexWaitable waitable = answer->Waitable();
    for (;;) {
      platform::ipc::WaitForAnyFutex(std::span(&waitable, 1), std::nullopt);
      signal->Set();
    }
  }
  HANDLE toUser_;
  HANDLE toHost_;
  pid_t user_;
  bench_support::Child host_;
};

void MeasureEventWake() {
  EventPingPong event;
  FutexPingPong futex;
  auto [measured, floor] = InterleavedMedians([&] { event.RoundTrip(); }, [&] { futex.RoundTrip(); });
  PrintComparison("event wake", "kernel host -> user thread", measured / 2, "futex wake", floor / 2);
}

void MeasureControlRequest(const std::filesystem::path& program, const std::filesystem::path& root) {
  if (!std::filesystem::exists(program)) {
    std::printf("control request: not measured (no kernel host at %s)\n", program.c_str());
    return;
  }
  tessaro_testing::KernelHostProcess kernelHost(program, root, {tessaro_testing::kUsbInterface});
  UserServiceHost host(kServiceHostDeviceName);
  // The interface's driver makes the control device after the host is ready.
  FolderEvents devices(root / "devices");
  if (!kernelHost.IsReady() || !devices.WaitUntil([&] { return host.Open(); }, std::chrono::seconds(5))) {
    std::printf("control request: the kernel host did not open its control device\n");
    return;
  }
  MatchServicesArgs args{};
  std::strncpy(args.className, kDeviceServiceClassName, sizeof(args.className));
  // The sizes of a request header and its reply on the device socket.
  bench_support::SocketPingPong socket(40, 24);
  auto [measured, floor] = InterleavedMedians(
      [&] {
        args.capacity = 0;
        host.Control(kMatchServices, &args, sizeof(args), nullptr, 0);
      },
      [&] { socket.RoundTrip(); });
  PrintComparison("control request", "kMatchServices via kernel host", measured, "socket ping-pong", floor);
}

}  // namespace

constexpr const char* kUsage =
    "usage: control_device_bench [KERNELHOST]\n"
    "  event wakes and control requests through the kernel host beside a socket pair\n"
    "  (the kernel host of this build tree unless named)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {}, 1)) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  std::signal(SIGPIPE, SIG_IGN);
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-bench-XXXXXX").string();
  std::filesystem::path root = mkdtemp(pattern.data());
  stop.RemoveOnStop(root);
  setenv("TESSARO_ROOT", root.c_str(), 1);
  std::filesystem::path program = argc > 1 ? std::filesystem::path(argv[1])
                                           : std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                                                 "kernelhost" / "kernelhost";

  std::printf("medians of %d alternating blocks of %d round trips\n", kBlocks, kIterations);
  MeasureEventWake();
  MeasureControlRequest(program, root);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
