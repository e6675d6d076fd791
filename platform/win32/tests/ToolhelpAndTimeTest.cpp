/*
 * Checks the thread snapshot, thread creation times and the system time. The snapshot test
 * compares a thread that has ended with one held running by an atomic flag, then opens the running
 * one and the first thread to compare their times. The clock test swaps in a test clock for a
 * scope, moves it by a known amount and checks the difference in FILETIME units.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock/TestClock.h"
#include "platform/win32/Windows.h"

namespace {

std::vector<DWORD> SnapshotThreads() {
  std::vector<DWORD> threads;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  THREADENTRY32 entry{};
  // The caller has to fill in the structure size before the first call.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    EXPECT_EQ(entry.th32OwnerProcessID, GetCurrentProcessId());
    threads.push_back(entry.th32ThreadID);
  }
  // Tells the normal end of the list from a failed step; it is read before CloseHandle can change
  // the last error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(snapshot);
  return threads;
}

TEST(Toolhelp, TheSnapshotListsTheProcessThreadsFirstThreadFirst) {
  DWORD workerId = 0;
  std::thread worker([&] { workerId = GetCurrentThreadId(); });
  worker.join();
  std::atomic<bool> stop{false};
  std::atomic<DWORD> runningId{0};
  std::thread running([&] {
    runningId = GetCurrentThreadId();
    runningId.notify_all();
    stop.wait(false);
  });
  // Returns once the thread has stored its id, so it is known to be alive when the snapshot is
  // taken.
  runningId.wait(0);
  auto threads = SnapshotThreads();
  ASSERT_GE(threads.size(), 2u);
  // On Linux the first thread's id equals the process id.
  EXPECT_EQ(threads.front(), GetCurrentProcessId());
  EXPECT_NE(std::find(threads.begin(), threads.end(), runningId.load()), threads.end());
  EXPECT_EQ(std::find(threads.begin(), threads.end(), workerId), threads.end()) << "an ended thread is gone";

  FILETIME mainCreated{}, runningCreated{}, exitTime{}, kernel{}, user{};
  HANDLE main = OpenThread(THREAD_QUERY_INFORMATION, TRUE, GetCurrentProcessId());
  HANDLE other = OpenThread(THREAD_QUERY_INFORMATION, TRUE, runningId);
  ASSERT_TRUE(GetThreadTimes(main, &mainCreated, &exitTime, &kernel, &user));
  ASSERT_TRUE(GetThreadTimes(other, &runningCreated, &exitTime, &kernel, &user));
  EXPECT_LE(platform::win32::FromFileTime(mainCreated), platform::win32::FromFileTime(runningCreated));
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts units of 100 ns, so the allowance of 10,000,000 is one second.
  EXPECT_LE(platform::win32::FromFileTime(runningCreated), platform::win32::FromFileTime(now) + 10'000'000ull);
  CloseHandle(main);
  CloseHandle(other);
  // The thread sleeps on this flag, so it must be set and announced before the join.
  stop = true;
  stop.notify_all();
  running.join();
  EXPECT_EQ(OpenThread(THREAD_QUERY_INFORMATION, TRUE, 0x7FFFFFF0), nullptr);
}

TEST(Toolhelp, OnlyTheThreadSnapshotIsOffered) { EXPECT_EQ(CreateToolhelp32Snapshot(0x2, 0), INVALID_HANDLE_VALUE); }

TEST(SystemTime, RunsOnTheProcessClock) {
  platform::TestClock clock(1'000'000);
  FILETIME before{}, after{};
  {
    platform::ScopedProcessClock useClock(clock);
    GetSystemTimeAsFileTime(&before);
    clock.AdvanceMilliseconds(2500);
    GetSystemTimeAsFileTime(&after);
  }
  // 2500 ms at 10,000 units each make 25,000,000.
  EXPECT_EQ(platform::win32::FromFileTime(after) - platform::win32::FromFileTime(before), 25'000'000ull);
  FILETIME real{};
  GetSystemTimeAsFileTime(&real);
  // 2026 lies between 13.3e16 and 13.5e16 units after 1601.
  EXPECT_GT(platform::win32::FromFileTime(real), 133'000'000'000'000'000ull);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
}

}  // namespace
