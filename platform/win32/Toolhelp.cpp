/*
 * Lists this process's threads and reports their times from the stat files under /proc/self/task.
 * Creating a snapshot reads and sorts the whole list once; Thread32First and Thread32Next then
 * walk that fixed list, with the position kept in the snapshot object. OpenThread stores just an
 * identifier, and GetThreadTimes reads the stat file afresh at each call. Both kinds of object
 * live in the handle table and are told apart by a dynamic cast.
 */
#include "platform/win32/Toolhelp.h"

#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace platform::win32 {
namespace {

struct TaskTimes {
  ULONGLONG startTicks = 0;  // clock ticks after boot
  ULONGLONG userTicks = 0;
  ULONGLONG kernelTicks = 0;
};

// Fields 14 (utime), 15 (stime) and 22 (starttime) of /proc/self/task/<tid>/stat.
std::optional<TaskTimes> ReadTaskTimes(DWORD tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  // Fails when the thread does not exist or has ended, which is how OpenThread detects an unknown
  // identifier.
  if (!std::getline(file, line)) {
    return std::nullopt;
  }
  // The command name may hold spaces and parentheses; fields follow its last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  // Skips the parenthesis and the space after it, so that the first word read is the state.
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
  // fields[0] is field 3 (state).
  if (fields.size() < 20) {
    return std::nullopt;
  }
  auto number = [](const std::string& text) {
    ULONGLONG value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  // In the order of TaskTimes: start (22), user (14), kernel (15).
  return TaskTimes{number(fields[19]), number(fields[11]), number(fields[12])};
}

// Leaves Waitable at its default, so a wait on a snapshot handle fails as invalid.
class ThreadSnapshot : public KernelObject {
 public:
  ThreadSnapshot() {
    struct Task {
      DWORD tid;
      ULONGLONG start;
    };
    std::vector<Task> tasks;
    std::error_code error;
    // With the error argument, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
      DWORD tid = 0;
      const std::string name = entry.path().filename().string();
      std::from_chars(name.data(), name.data() + name.size(), tid);
      // A thread that ended after it was listed has no stat file any more and is left out.
      if (auto times = ReadTaskTimes(tid)) {
        tasks.push_back({tid, times->startTicks});
      }
    }
    // Start times have the kernel clock's coarse grain; among equals the
    // process's first thread (its identifier is the process's) comes first.
    const auto first = static_cast<DWORD>(getpid());
    std::sort(tasks.begin(), tasks.end(), [first](const Task& a, const Task& b) {
      // false sorts before true, so `tid != first` puts the first thread ahead of others with the
      // same start. With process 500 and equal starts, 500 comes before 499; the identifier
      // settles the remaining ties.
      return std::make_tuple(a.start, a.tid != first, a.tid) < std::make_tuple(b.start, b.tid != first, b.tid);
    });
    for (const auto& task : tasks) {
      threads_.push_back(task.tid);
    }
  }

  BOOL Fill(std::size_t index, THREADENTRY32* entry) {
    // The caller's dwSize is checked before anything is written to the entry.
    if (entry == nullptr || entry->dwSize < sizeof(THREADENTRY32)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    if (index >= threads_.size()) {
      SetLastError(ERROR_NO_MORE_FILES);
      return FALSE;
    }
    // Moves only on success, so calls past the end keep failing with ERROR_NO_MORE_FILES.
    // Thread32First passes index 0 and so restarts the walk.
    next_ = index + 1;
    entry->cntUsage = 0;
    entry->th32ThreadID = threads_[index];
    entry->th32OwnerProcessID = static_cast<DWORD>(getpid());
    entry->tpBasePri = 8;
    entry->tpDeltaPri = 0;
    entry->dwFlags = 0;
    return TRUE;
  }

  std::size_t Next() const { return next_; }

 private:
  std::vector<DWORD> threads_;
  std::size_t next_ = 0;
};

// Holds only the number and does not keep the thread running; once the thread has ended, its times
// can no longer be read.
class OpenedThread : public KernelObject {
 public:
  explicit OpenedThread(DWORD tid) : tid_(tid) {}
  DWORD Tid() const { return tid_; }

 private:
  DWORD tid_;
};

FILETIME DurationOfClockTicks(ULONGLONG ticks) {
  // With 100 clock ticks a second, one tick is 100000 units, and 250 ticks give 25000000 units, or
  // 2.5 seconds. The division comes first and is exact only for rates that divide 10000000.
  return ToFileTime(ticks * (10000000ull / static_cast<ULONGLONG>(sysconf(_SC_CLK_TCK))));
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (flags != TH32CS_SNAPTHREAD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The table calls this without holding its lock, so reading /proc does not hold up other
  // threads' handle lookups.
  HANDLE snapshot = InsertHandle([](HANDLE) { return std::make_shared<ThreadSnapshot>(); });
  // InsertHandle reports failure as null, but callers of this function test for
  // INVALID_HANDLE_VALUE.
  return snapshot ? snapshot : INVALID_HANDLE_VALUE;
}

BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry) {
  auto object = ReferenceHandleAs<ThreadSnapshot>(snapshot);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->Fill(0, entry);
}

BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry) {
  auto object = ReferenceHandleAs<ThreadSnapshot>(snapshot);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // On a fresh snapshot the position is 0, so calling this without Thread32First starts at the
  // first thread.
  return object->Fill(object->Next(), entry);
}

HANDLE OpenThread(DWORD, BOOL, DWORD threadId) {
  if (!ReadTaskTimes(threadId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return InsertHandle([threadId](HANDLE) { return std::make_shared<OpenedThread>(threadId); });
}

BOOL GetThreadTimes(HANDLE thread, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user) {
  // Accepts handles from OpenThread only; those from CreateThread hold another type and fail the
  // cast. A thread that has ended since it was opened gives the same error.
  auto object = ReferenceHandleAs<OpenedThread>(thread);
  auto times = object ? ReadTaskTimes(object->Tid()) : std::nullopt;
  if (!times) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Start ticks count from boot, as the monotonic clock does.
  const auto startUnits = DurationOfClockTicks(times->startTicks);
  *creation = ToFileTime(SystemTimeOfMonotonic(static_cast<LONGLONG>(FromFileTime(startUnits))));
  *exit = FILETIME{0, 0};
  *kernel = DurationOfClockTicks(times->kernelTicks);
  *user = DurationOfClockTicks(times->userTicks);
  return TRUE;
}
