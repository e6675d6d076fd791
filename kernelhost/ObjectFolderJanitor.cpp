/*
 * Clears away the object folders of processes that have ended, once for leftovers at construction
 * and then as followed clients end. Follow stores a process descriptor under the lock and writes
 * to a pipe; the thread wakes, rebuilds its poll list and waits on the pipe and all descriptors
 * together.
 */
#include "kernelhost/ObjectFolderJanitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ipc/ObjectNames.h"
#include "platform/root/SystemRoot.h"

namespace kernelhost {
namespace {

// A process that has not ended: an ended one is gone or a zombie.
bool IsRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself contain ") ", so the last one counts: in
  // "12 (a) b) Z 1" the state is Z. A line without it counts as running, which keeps the folder.
  const auto state = line.rfind(") ");
  return state == std::string::npos || (line[state + 2] != 'Z' && line[state + 2] != 'X');
}

void RemoveFoldersOfEndedProcesses() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(platform::SystemRoot() / "objects", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only a name that is a positive number as a whole is taken for a pid: "12a", "-5" and "0" are
    // passed over.
    if (parsed != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    if (!IsRunning(pid)) std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace

ObjectFolderJanitor::ObjectFolderJanitor() {
  RemoveFoldersOfEndedProcesses();
  int pipeEnds[2];
  // Without the pipe no thread starts, and Follow and the destructor then do nothing. Non-blocking
  // ends let the draining read stop at an empty pipe.
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead_ = platform::FileDescriptor(pipeEnds[0]);
  wakeWrite_ = platform::FileDescriptor(pipeEnds[1]);
  thread_ = std::thread([this] { Run(); });
}

ObjectFolderJanitor::~ObjectFolderJanitor() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    // Set before the wake-up byte is written, so the woken thread sees it at the top of its loop.
    stopping_ = true;
  }
  (void)!write(wakeWrite_.Get(), "s", 1);
  thread_.join();
}

void ObjectFolderJanitor::Follow(pid_t pid) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    if (followed_.count(pid)) return;
    platform::FileDescriptor process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!process.IsValid()) {
      // Already gone by the time it was seen.
      RemoveFolderOf(pid);
      return;
    }
    followed_.emplace(pid, std::move(process));
  }
  (void)!write(wakeWrite_.Get(), "w", 1);
}

void ObjectFolderJanitor::Run() {
  std::vector<pollfd> fds;
  std::vector<pid_t> pids;
  for (;;) {
    // Entry 0 is the pipe, with pid 0 as a filler, so both lists share their indexes.
    fds.assign(1, {wakeRead_.Get(), POLLIN, 0});
    pids.assign(1, 0);
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
      for (const auto& [pid, process] : followed_) {
        fds.push_back({process.Get(), POLLIN, 0});
        pids.push_back(pid);
      }
    }
    // Waits without the lock, so Follow can add meanwhile. Only this thread erases entries, so the
    // descriptors stay open.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char drained[64];
      while (read(wakeRead_.Get(), drained, sizeof drained) > 0) {
      }
    }
    std::lock_guard guard(lock_);
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // Closes the descriptor, which would otherwise stay readable and end every later poll at
      // once.
      followed_.erase(pids[i]);
      RemoveFolderOf(pids[i]);
    }
  }
}

void ObjectFolderJanitor::RemoveFolderOf(pid_t pid) {
  // Pids come round again quickly on a busy machine: a new process with the
  // same pid owns the folder now, and clears what the ended one left itself.
  if (IsRunning(pid)) return;
  std::error_code ignored;
  std::filesystem::remove_all(platform::ipc::ProcessObjectFolder(pid), ignored);
}

}  // namespace kernelhost
