#pragma once
// SIGINT and SIGTERM end a benchmark cleanly wherever its run is: the programs
// it started (kernel hosts, services, peers, X servers) are ended by their
// pids and waited for, then what it made outside itself (roots, network
// namespaces) is undone, and it exits with 128 + the signal. Its destructors
// cannot do this: the signal comes while main is deep in a measurement. The
// handler only wakes the watcher thread and returns: a thread held inside it
// could hold the allocator's lock the watcher needs. The run goes on beside the
// stop, so programs it starts meanwhile are ended too (also those it started
// while the undo steps ran), and a main that returns meanwhile waits at exit
// for the stop to finish, as does a thread that throws because the stop took
// its programs away. Each undo step must bear its work having been done
// already, or not at all. A second signal ends the program at once.
//
// Taken once, first in main, before any thread starts:
//   auto& stop = bench_support::StopSignals::Take();
//   stop.RemoveOnStop(root);

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/FileDescriptor.h"

namespace bench_support {

class StopSignals {
 public:
  static StopSignals& Take() {
    // Never destroyed: a main that returns during a stop must not take the
    // undo steps away from the watcher still running them.
    static StopSignals* const signals = new StopSignals;
    return *signals;
  }

  // `undo` runs on a stop, after the started programs have ended, steps in the
  // reverse order of their registration. It holds no reference to anything
  // that may be gone by then: it captures what it needs by value.
  void OnStop(std::function<void()> undo) {
    std::lock_guard guard(lock_);
    steps_.push_back(std::move(undo));
  }
  void RemoveOnStop(const std::filesystem::path& folder) {
    OnStop([folder] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
  }

 private:
  // Time a started program has to end on SIGTERM before it is killed.
  static constexpr std::chrono::seconds kEndingTime{10};
  // A run that keeps starting programs while it is stopped is not followed
  // further than this.
  static constexpr int kEndingRounds = 8;

  static inline int gWake[2] = {-1, -1};
  static inline pid_t gOwner = 0;
  static inline volatile std::sig_atomic_t gStopping = 0;
  static inline std::terminate_handler gUsualTermination = nullptr;

  StopSignals() {
    gOwner = getpid();
    if (pipe2(gWake, O_CLOEXEC) != 0) return;
    std::thread([this] { Watch(); }).detach();
    std::atexit(WaitForAStopUnderWay);
    gUsualTermination = std::set_terminate(TerminateUnlessStopping);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }

  static void OnSignal(int signal) {
    // A child forked without exec has the handler but not the watcher: it
    // takes the signal as it would have.
    if (getpid() != gOwner) {
      ::signal(signal, SIG_DFL);
      raise(signal);
      return;
    }
    if (gStopping) _exit(128 + signal);
    gStopping = 1;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!write(gWake[1], &number, 1);
  }

  // The watcher ends the process when it is done.
  static void WaitForAStopUnderWay() {
    if (!gStopping || getpid() != gOwner) return;
    for (;;) pause();
  }

  static void TerminateUnlessStopping() {
    WaitForAStopUnderWay();
    gUsualTermination();
  }

  void Watch() {
    // The signals land on the benchmark's own threads, never here.
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &both, nullptr);
    unsigned char signal = 0;
    while (read(gWake[0], &signal, 1) != 1) {
    }
    constexpr char kSaying[] = "stopping: ending the programs it started and removing what it made\n";
    (void)!write(STDERR_FILENO, kSaying, sizeof kSaying - 1);
    // Nothing the watcher meets may end the process before its end.
    TryTo([] { EndStartedPrograms(); });
    {
      std::lock_guard guard(lock_);
      for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) TryTo(*step);
    }
    TryTo([] { EndStartedPrograms(); });
    _exit(128 + signal);
  }

  static void TryTo(const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "stopping: %s\n", error.what());
    } catch (...) {
      // Whatever a step throws, the steps after it and the exit still run.
      std::fprintf(stderr, "stopping: a step failed\n");
    }
  }

  // The pids whose parent is this process, from /proc.
  static std::vector<pid_t> StartedPrograms() {
    std::vector<pid_t> children;
    const pid_t self = getpid();
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
      const std::string name = entry.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // "pid (comm) state ppid ...": the command may hold spaces and brackets.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long parent = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
        children.push_back(static_cast<pid_t>(std::stol(name)));
      }
    }
    return children;
  }

  // Each by its own descriptor, so a pid that came round again is never
  // signalled; again while the run, going on, has started more.
  static void EndStartedPrograms() {
    for (int round = 0; round < kEndingRounds; ++round) {
      const std::vector<pid_t> running = StartedPrograms();
      if (running.empty()) return;
      EndPrograms(running);
    }
  }

  static void EndPrograms(const std::vector<pid_t>& pids) {
    std::vector<platform::FileDescriptor> started;
    for (pid_t pid : pids) {
      platform::FileDescriptor handle(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
      if (!handle.IsValid()) continue;
      syscall(SYS_pidfd_send_signal, handle.Get(), SIGTERM, nullptr, 0);
      started.push_back(std::move(handle));
    }
    for (const auto& handle : started) {
      pollfd ended{handle.Get(), POLLIN, 0};
      const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kEndingTime);
      if (poll(&ended, 1, static_cast<int>(limit.count())) <= 0) {
        syscall(SYS_pidfd_send_signal, handle.Get(), SIGKILL, nullptr, 0);
      }
      siginfo_t info{};
      waitid(P_PIDFD, static_cast<id_t>(handle.Get()), &info, WEXITED);
    }
  }

  std::mutex lock_;
  std::vector<std::function<void()>> steps_;
};

}  // namespace bench_support
