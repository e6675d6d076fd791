/*
 * Reads the system clock as seconds and finds the process's oldest thread. The two functions are
 * independent. The thread search walks a snapshot of threads, compares creation times and caches
 * the winner in an atomic, so later calls skip the walk.
 */
#include "analyzer/framework/CurrentTime.h"

#include <atomic>

#include "platform/win32/Windows.h"

namespace Grandel {
namespace {

// Seconds from 1601-01-01, where system time counts from, to 2001-01-01.
constexpr double kSecondsFrom1601To2001 = 12622780800.0;
constexpr double kFileTimeUnitsPerSecond = 10000000.0;
// Four 32-bit fields, up to and including the owner process; a shorter entry would lack the ids
// read below.
constexpr DWORD kSmallestThreadEntry = 16;

// 0 means not found yet.
std::atomic<DWORD> gMainThreadId{0};

class SnapshotHandle {
 public:
  SnapshotHandle() : handle_(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)) {}
  ~SnapshotHandle() {
    if (Valid()) {
      CloseHandle(handle_);
    }
  }
  SnapshotHandle(const SnapshotHandle&) = delete;
  SnapshotHandle& operator=(const SnapshotHandle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The creation time of a thread; all bits set when it cannot be read.
FILETIME CreationTimeOf(DWORD threadId) {
  FILETIME created{0xFFFFFFFF, 0xFFFFFFFF};
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, TRUE, threadId);
  if (thread == nullptr) {
    // The all-ones time is never earlier than another, so an unreadable thread cannot be chosen.
    return created;
  }
  FILETIME exited{}, kernel{}, user{};
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
    created = FILETIME{0xFFFFFFFF, 0xFFFFFFFF};
  }
  CloseHandle(thread);
  return created;
}

bool Earlier(const FILETIME& a, const FILETIME& b) {
  // The high halves decide unless equal; the low half alone wraps about every 429 seconds.
  if (a.dwHighDateTime != b.dwHighDateTime) {
    return a.dwHighDateTime < b.dwHighDateTime;
  }
  return a.dwLowDateTime < b.dwLowDateTime;
}

DWORD FindMainThread() {
  SnapshotHandle snapshot;
  if (!snapshot.Valid()) {
    return 0;
  }
  DWORD best = 0;
  FILETIME bestCreated{0xFFFFFFFF, 0xFFFFFFFF};
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  const DWORD process = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry)) {
    // The snapshot holds the threads of the whole system, whatever process id is passed, so other
    // processes' threads are filtered out here.
    if (entry.dwSize < kSmallestThreadEntry || entry.th32OwnerProcessID != process) {
      continue;
    }
    FILETIME created = CreationTimeOf(entry.th32ThreadID);
    if (Earlier(created, bestCreated)) {
      bestCreated = created;
      best = entry.th32ThreadID;
    }
  }
  return best;
}

}  // namespace

double CurrentTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, or its bits would be lost. A count of
  // 126227808000000000 units gives 12622780800 seconds, hence 0 in the result.
  auto units = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<double>(units) / kFileTimeUnitsPerSecond - kSecondsFrom1601To2001;
}

DWORD MainThreadId() {
  DWORD known = gMainThreadId.load(std::memory_order_acquire);
  if (known != 0) {
    return known;
  }
  DWORD found = FindMainThread();
  // A failed search is not stored, so the next call tries again. Threads calling at the same time
  // may each search, as no lock is held.
  if (found != 0) {
    gMainThreadId.store(found, std::memory_order_release);
  }
  return found;
}

}  // namespace Grandel
