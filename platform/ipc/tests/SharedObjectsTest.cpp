#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/FutexWait.h"
#include "platform/ipc/SealedFile.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/ipc/testing/SharedFileMappings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace platform::ipc {
namespace {

using namespace std::chrono_literals;

class SharedObjects : public ::testing::Test {
 protected:
  // Runs `body` in a child process and expects it to return true.
  template <typename Body>
  void InChild(Body body) {
    pid_t child = fork();
    if (child == 0) {
      _exit(body() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  static std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

  platform::ScopedTestRoot root_;
};

struct EventCase {
  const char* name;
  bool manualReset;
  bool initiallySignalled;
  bool setBeforeWaits;
  int firstWait;
  int secondWait;
};

TEST_F(SharedObjects, EventWaitsFollowTheResetMode) {
  const EventCase cases[] = {
      {"auto reset, unset", false, false, false, kWaitTimedOut, kWaitTimedOut},
      {"auto reset, set: one waiter takes it", false, false, true, 0, kWaitTimedOut},
      {"auto reset, created signalled", false, true, false, 0, kWaitTimedOut},
      {"manual reset, set: stays set", true, false, true, 0, 0},
      {"manual reset, created signalled", true, true, false, 0, 0},
  };
  std::uint64_t handle = 100;
  for (const auto& c : cases) {
    auto event = SharedEvent::Create(handle++, c.manualReset, c.initiallySignalled);
    ASSERT_TRUE(event) << c.name;
    if (c.setBeforeWaits) event->Set();
    FutexWaitable waitable = event->Waitable();
    EXPECT_EQ(WaitForAnyFutex(std::span(&waitable, 1), Now()), c.firstWait) << c.name;
    EXPECT_EQ(WaitForAnyFutex(std::span(&waitable, 1), Now()), c.secondWait) << c.name;
    event->Reset();
    EXPECT_FALSE(event->IsSignalled()) << c.name;
  }
}

TEST_F(SharedObjects, WaitForAnyReportsTheFirstSignalledAndTimesOut) {
  auto first = SharedEvent::Create(1, false, false);
  auto second = SharedEvent::Create(2, false, false);
  std::atomic<std::uint32_t> privateWord{0};
  FutexWaitable waitables[] = {first->Waitable(), second->Waitable(), {&privateWord, false, false}};
  EXPECT_EQ(WaitForAnyFutex(waitables, Now() + 5ms), kWaitTimedOut);
  second->Set();
  EXPECT_EQ(WaitForAnyFutex(waitables, std::nullopt), 1);
  first->Set();
  second->Set();
  EXPECT_EQ(WaitForAnyFutex(waitables, std::nullopt), 0);
  EXPECT_EQ(WaitForAnyFutex(waitables, std::nullopt), 1);
  std::thread signaller([&] { SignalFutex(waitables[2]); });
  EXPECT_EQ(WaitForAnyFutex(waitables, std::nullopt), 2);
  signaller.join();
  EXPECT_EQ(WaitForAnyFutex(std::span<const FutexWaitable>(), std::nullopt), kWaitFailed);
}

TEST_F(SharedObjects, AnotherProcessSignalsAnEventByPidAndHandle) {
  auto event = SharedEvent::Create(42, false, false);
  ASSERT_TRUE(event);
  pid_t parent = getpid();
  InChild([parent] {
    auto referenced = SharedEvent::Open(parent, 42);
    if (!referenced || SharedEvent::Open(parent, 43)) return false;
    referenced->Set();
    return true;
  });
  FutexWaitable waitable = event->Waitable();
  EXPECT_EQ(WaitForAnyFutex(std::span(&waitable, 1), std::nullopt), 0);
}

TEST_F(SharedObjects, AnotherProcessWakesAWaitingThread) {
  auto event = SharedEvent::Create(7, false, false);
  pid_t parent = getpid();
  int woken = kWaitFailed;
  std::thread waiter([&] {
    FutexWaitable waitable = event->Waitable();
    woken = WaitForAnyFutex(std::span(&waitable, 1), std::nullopt);
  });
  InChild([parent] {
    auto referenced = SharedEvent::Open(parent, 7);
    if (!referenced) return false;
    referenced->Set();
    return true;
  });
  waiter.join();
  EXPECT_EQ(woken, 0);
}

TEST_F(SharedObjects, AClosedEventCannotBeOpened) {
  auto event = SharedEvent::Create(5, true, false);
  EXPECT_TRUE(SharedEvent::Open(getpid(), 5));
  event.reset();
  EXPECT_EQ(SharedEvent::Open(getpid(), 5), nullptr);
}

TEST_F(SharedObjects, LockedMemoryIsTheSamePagesInBothProcesses) {
  auto region = SharedMemoryRegion::Allocate(10000);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->Length() % static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 0u);
  auto* bytes = static_cast<char*>(region->Address());
  std::strcpy(bytes + 5000, "from the user");
  auto address = reinterpret_cast<std::uintptr_t>(bytes);
  pid_t parent = getpid();
  InChild([parent, address] {
    auto locked = MapCallerSharedMemory(parent, address + 5000, 100);
    if (!locked || std::strcmp(static_cast<char*>(locked->Address()), "from the user") != 0) return false;
    std::strcpy(static_cast<char*>(locked->Address()), "from the host");
    return true;
  });
  EXPECT_STREQ(bytes + 5000, "from the host");
}

// Page faults this thread has taken so far.
long FaultsSoFar() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// A byte written into each page, unchecked by the address sanitizer, whose
// look at its own shadow of fresh memory would take faults of its own.
__attribute__((no_sanitize("address"))) void WriteEveryPage(void* memory, std::size_t length, std::size_t page) {
  auto* bytes = static_cast<volatile char*>(memory);
  for (std::size_t at = 0; at < length; at += page) bytes[at] = 1;
}

// The driver writes a program's shared audio buffer from its real-time
// thread: locked pages are there before it touches them, as they would be
// pinned in memory, so its first period takes no fault for each of them
// (tens of microseconds apiece, milliseconds over the channels of a period).
TEST_F(SharedObjects, LockedMemoryTakesNoPageFaultWhenTheHostFirstWritesIt) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 64;
  auto region = SharedMemoryRegion::Allocate(kPages * page);
  ASSERT_TRUE(region);
  auto locked = MapCallerSharedMemory(getpid(), reinterpret_cast<std::uintptr_t>(region->Address()), kPages * page);
  ASSERT_TRUE(locked);
  const long before = FaultsSoFar();
  WriteEveryPage(locked->Address(), kPages * page, page);
  EXPECT_EQ(0, FaultsSoFar() - before) << "page faults in " << kPages << " pages of locked memory";
  EXPECT_EQ(1, static_cast<volatile char*>(region->Address())[(kPages - 1) * page]) << "the program sees the write";
}

struct LockCase {
  const char* name;
  std::int64_t offset;
  std::size_t length;
  bool found;
};

TEST_F(SharedObjects, LockingOnlyFindsAreasWhollyInsideOneRegion) {
  auto region = SharedMemoryRegion::Allocate(8192);
  ASSERT_TRUE(region);
  auto base = reinterpret_cast<std::uintptr_t>(region->Address());
  std::int64_t length = static_cast<std::int64_t>(region->Length());
  const LockCase cases[] = {
      {"whole region", 0, region->Length(), true},
      {"last word", length - 4, 4, true},
      {"running past the end", length - 4, 8, false},
      {"before the start", -4, 8, false},
      {"empty", 0, 0, false},
      {"wrapping", 8, ~std::size_t{0} - 4, false},
  };
  for (const auto& c : cases) {
    auto locked = MapCallerSharedMemory(getpid(), base + c.offset, c.length);
    EXPECT_EQ(locked != nullptr, c.found) << c.name;
  }
  std::uint64_t stack = reinterpret_cast<std::uintptr_t>(&base);
  EXPECT_EQ(MapCallerSharedMemory(getpid(), stack, 8), nullptr) << "private memory cannot be locked";
  region.reset();
  EXPECT_EQ(MapCallerSharedMemory(getpid(), base, 4), nullptr) << "freed memory cannot be locked";
}

// Every byte of an area read and written, as the kernel host would, unseen by
// the address sanitizer (the area is the other process's memory).
__attribute__((no_sanitize("address"))) void TouchEveryByte(void* memory, std::size_t length) {
  auto* bytes = static_cast<volatile unsigned char*>(memory);
  for (std::size_t at = 0; at < length; ++at) bytes[at] = static_cast<unsigned char>(bytes[at] + 1);
}

struct CutCase {
  const char* name;
  std::function<bool(const testing::SharedFileMapping&)> isItsFile;
  std::function<void()> touchThere;  // what the kernel host does with its mapping
};

// Whatever a process does to the files behind its shared memory and events,
// the mappings the kernel host holds of them stay whole: cutting a file short
// is refused. (A touch of a mapping past its file's end ends the toucher.)
TEST_F(SharedObjects, AProcessCannotCutShortTheFilesAnotherOneMaps) {
  auto region = SharedMemoryRegion::Allocate(3 * 4096);
  auto event = SharedEvent::Create(77, false, false);
  ASSERT_TRUE(region && event);
  const auto base = reinterpret_cast<std::uintptr_t>(region->Address());
  auto memoryThere = MapCallerSharedMemory(getpid(), base, region->Length());
  auto eventThere = SharedEvent::Open(getpid(), 77);
  ASSERT_TRUE(memoryThere && eventThere);
  const CutCase cases[] = {
      {"VirtualAlloc memory", [&](const auto& mapping) { return mapping.Holds(base); },
       [&] { TouchEveryByte(memoryThere->Address(), region->Length()); }},
      {"event", [](const auto& mapping) { return mapping.NameEndsWith("event-77"); },
       [&] {
         eventThere->Set();
         eventThere->Reset();
       }},
  };
  const auto mappings = testing::SharedFileMappings(getpid());
  for (const auto& c : cases) {
    const auto file = std::find_if(mappings.begin(), mappings.end(), c.isItsFile);
    ASSERT_NE(file, mappings.end()) << c.name;
    EXPECT_EQ(testing::CutToNothing(getpid(), *file), EPERM) << c.name;
    InChild([&] {
      c.touchThere();
      return true;
    });
  }
}

struct LookAlikeCase {
  const char* name;
  pid_t maker;
  unsigned int flags;
  int seals;
  bool taken;
};

// A process may name any memory file as the kernel host asks: the host takes
// only its own files sealed against shrinking, so nothing it maps can fault,
// and never one it inherited from its parent.
TEST_F(SharedObjects, OnlyAProcesssOwnMemoryFileSealedAgainstShrinkingIsTaken) {
  const LookAlikeCase cases[] = {
      {"sealed against shrinking", getpid(), MFD_ALLOW_SEALING, F_SEAL_SHRINK, true},
      {"not sealed", getpid(), MFD_ALLOW_SEALING, 0, false},
      {"sealed against growing only", getpid(), MFD_ALLOW_SEALING, F_SEAL_GROW, false},
      {"not sealable", getpid(), 0, 0, false},
      {"made by the parent", getppid(), MFD_ALLOW_SEALING, F_SEAL_SHRINK, false},
  };
  for (const auto& c : cases) {
    const std::string name = "look-alike";
    const std::string full = "tessaro." + std::to_string(c.maker) + "." + name;
    FileDescriptor file(memfd_create(full.c_str(), MFD_CLOEXEC | c.flags));
    ASSERT_TRUE(file.IsValid() && ftruncate(file.Get(), 4096) == 0) << c.name;
    if (c.seals) {
      ASSERT_EQ(fcntl(file.Get(), F_ADD_SEALS, c.seals), 0) << c.name;
    }
    const FileDescriptor taken = TakeSealedFile(getpid(), [&](std::string_view found) { return found == name; });
    EXPECT_EQ(taken.IsValid(), c.taken) << c.name;
  }
  const FileDescriptor made = CreateSealedFile("made", 4096);
  EXPECT_TRUE(TakeSealedFile(getpid(), [](std::string_view found) { return found == "made"; }).IsValid());
}

}  // namespace
}  // namespace platform::ipc
