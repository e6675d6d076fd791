/*
 * Exercises events, waits and critical sections through the Win32 calls. Tables cover single waits
 * and refused multiple waits; separate tests bring in a second thread or a forked process to do
 * the signalling. Where the state of an event matters, a test waits twice, because a successful
 * wait consumes an auto-reset event and leaves a manual-reset one set.
 */
#include "platform/ipc/SharedEvent.h"
#include "platform/win32/Windows.h"
#include "platform/debug/tests/ScopedTestRoot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace {

class Synchronization : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
};

// first and second are the results of two waits in a row on the same event.
struct WaitCase {
  const char* name;
  BOOL manualReset;
  BOOL initialState;
  DWORD timeout;
  DWORD first;
  DWORD second;
};

TEST_F(Synchronization, EventWaitsAndTimeOuts) {
  const WaitCase cases[] = {
      {"auto, unset, poll", FALSE, FALSE, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, unset, short time-out", FALSE, FALSE, 5, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, set: released once", FALSE, TRUE, 0, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, set: stays set", TRUE, TRUE, 0, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"manual, set, infinite", TRUE, TRUE, INFINITE, WAIT_OBJECT_0, WAIT_OBJECT_0},
  };
  for (const auto& c : cases) {
    HANDLE event = CreateEventW(nullptr, c.manualReset, c.initialState, nullptr);
    ASSERT_NE(event, nullptr) << c.name;
    EXPECT_EQ(WaitForSingleObject(event, c.timeout), c.first) << c.name;
    // The infinite case polls the second time, so a wrongly cleared event shows up as a failed
    // check and not as a hang.
    EXPECT_EQ(WaitForSingleObject(event, c.timeout == INFINITE ? 0 : c.timeout), c.second) << c.name;
    // Clears the manual-reset events that are still set, so the next poll must time out for every
    // row.
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << c.name;
    EXPECT_TRUE(CloseHandle(event));
  }
}

TEST_F(Synchronization, WaitForMultipleReportsTheFirstSignalledObject) {
  HANDLE exitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE dataEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {exitEvent, dataEvent};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1), WAIT_TIMEOUT);
  std::thread setter([&] { SetEvent(dataEvent); });
  // The result is WAIT_OBJECT_0 plus the index in the list, so dataEvent at index 1 gives + 1.
  // That wait also consumes the event, which is why both are set again below.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
  SetEvent(exitEvent);
  SetEvent(dataEvent);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0) << "earlier objects win";
  CloseHandle(exitEvent);
  CloseHandle(dataEvent);
}

struct BadWaitCase {
  const char* name;
  DWORD count;
  bool nullList;
  BOOL waitAll;
  bool closedHandle;
};

TEST_F(Synchronization, BadWaitsFail) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // The stale value is kept on purpose, for the waits and calls that must refuse it.
  CloseHandle(closed);
  const BadWaitCase cases[] = {
      {"no objects", 0, false, FALSE, false},
      {"null list", 1, true, FALSE, false},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, false, FALSE, false},
      {"wait for all", 1, false, TRUE, false},
      {"closed handle", 1, false, FALSE, true},
  };
  // One entry more than the limit, so the "too many" case fails by its count and not by reading
  // past the list.
  std::vector<HANDLE> handles(MAXIMUM_WAIT_OBJECTS + 1, event);
  for (const auto& c : cases) {
    // This entry is not put back, so the closed-handle case has to stay last in the table.
    if (c.closedHandle) handles[0] = closed;
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.nullList ? nullptr : handles.data(), c.waitAll, 0), WAIT_FAILED)
        << c.name;
  }
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(closed));
  CloseHandle(event);
}

TEST_F(Synchronization, AnotherProcessSignalsAnEventByItsHandle) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    // The child names the event by the parent's process id and handle value, as an unrelated
    // process would.
    auto referenced = platform::ipc::SharedEvent::Open(parent, reinterpret_cast<std::uintptr_t>(event));
    if (referenced) referenced->Set();
    // _exit ends the child without running the destructors and exit handlers it copied from the
    // parent, such as the fixture's clean-up.
    _exit(referenced ? 0 : 1);
  }
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  CloseHandle(event);
}

TEST_F(Synchronization, CriticalSectionIsReentrantByItsOwner) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  // Starts as true so that only a real refusal in the other thread turns it false. The attempt
  // needs another thread because the owner would simply enter again.
  bool otherGotIt = true;
  std::thread other([&] { otherGotIt = TryEnterCriticalSection(&section); });
  other.join();
  EXPECT_FALSE(otherGotIt);
  // Two entries by the owner need two leaves before the section is free to delete.
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

}  // namespace
