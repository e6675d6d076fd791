/*
 * Checks thread handles, shared allocations and the millisecond clocks. The thread tests pass an
 * event as the thread's parameter, to hold the thread back or to learn that it ran. The memory
 * test maps an allocation a second time by process id and address, and the remaining tests cover
 * refused allocations and the relation between the clocks.
 */
#include "platform/ipc/SharedMemory.h"
#include "platform/win32/Windows.h"
#include "platform/debug/tests/ScopedTestRoot.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

class ThreadsAndMemory : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
};

// Blocks until the test sets the event, so the test can look at a thread that is certainly still
// running. The value 42 must come back as the exit code.
DWORD WaitThenReturn(void* parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  return 42;
}

TEST_F(ThreadsAndMemory, ThreadHandleIsSignalledWhenTheThreadEnds) {
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn, go, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ABOVE_NORMAL);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Unlike an auto-reset event, an ended thread's handle is not used up by a successful wait.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(thread);
  CloseHandle(go);
}

DWORD SignalAndReturn(void* parameter) {
  SetEvent(static_cast<HANDLE>(parameter));
  return 0;
}

TEST_F(ThreadsAndMemory, ClosingAThreadHandleLetsTheThreadRunOn) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, SignalAndReturn, done, 0, nullptr);
  // Closing gives up the handle and does not stop the thread; the event proves that it still ran.
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  CloseHandle(done);
}

TEST_F(ThreadsAndMemory, VirtualAllocMemoryIsSharedWithTheKernelHost) {
  auto* memory = static_cast<char*>(VirtualAlloc(nullptr, 100, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(memory, nullptr);
  // The last of the 100 requested bytes, untouched so far.
  EXPECT_EQ(memory[99], 0) << "zeroed";
  // Maps the block again through this process's own id, so a write through one mapping must be
  // visible through the other.
  auto mapped = platform::ipc::MapCallerSharedMemory(getpid(), reinterpret_cast<std::uintptr_t>(memory), 100);
  ASSERT_TRUE(mapped);
  std::strcpy(static_cast<char*>(mapped->Address()), "kernel wrote");
  EXPECT_STREQ(memory, "kernel wrote");
  EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
  // The address is no longer an allocation, so a second release must fail.
  EXPECT_FALSE(VirtualFree(memory, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

struct AllocCase {
  const char* name;
  void* address;
  SIZE_T size;
  DWORD type;
  DWORD protect;
};

TEST_F(ThreadsAndMemory, UnsupportedAllocationsFail) {
  int somewhere = 0;
  // Every row has one unacceptable argument, so a failure points at the check that is absent.
  const AllocCase cases[] = {
      {"zero size", nullptr, 0, MEM_COMMIT, PAGE_READWRITE},
      {"fixed address", &somewhere, 4096, MEM_COMMIT, PAGE_READWRITE},
      {"reserve only", nullptr, 4096, MEM_RESERVE, PAGE_READWRITE},
      {"executable", nullptr, 4096, MEM_COMMIT, 0x40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
  }
}

TEST_F(ThreadsAndMemory, ClocksAreMonotonicMilliseconds) {
  DWORD before = timeGetTime();
  ULONGLONG before64 = GetTickCount64();
  Sleep(2);
  // Two milliseconds of sleep are checked against a bound of 1. The unsigned difference stays
  // right even if the clock wraps in between.
  EXPECT_GE(timeGetTime() - before, 1u);
  EXPECT_GE(GetTickCount64(), before64);
  // The 32-bit clocks are the 64-bit one cut short: read between two of its
  // reads, each lies between them, whichever millisecond passes in between.
  const DWORD earlier = static_cast<DWORD>(GetTickCount64());
  const DWORD ticks = GetTickCount();
  const DWORD time = timeGetTime();
  const DWORD later = static_cast<DWORD>(GetTickCount64());
  // Comparing distances from the first read copes with the wrap. With earlier 0xFFFFFFFF, ticks 0
  // and later 1, the distances are 1 and 2, whereas comparing the values themselves would fail.
  EXPECT_LE(ticks - earlier, later - earlier);
  EXPECT_LE(time - ticks, later - ticks);
}

}  // namespace
