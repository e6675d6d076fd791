#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/UserMemory.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

using platform::kernel::testing::BugCheckRaised;
using platform::kernel::testing::TestKernel;
using platform::kernel::testing::ThrowingBugChecks;

constexpr ULONG kTag = MakePoolTag('Q', 'U', 'V', 'O');

TEST(SpinLock, RaisesTheHolderToDispatchLevelAndRestoresIt) {
  TestKernel kernel;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
}

struct DispatchLevelCase {
  const char* name;
  void (*operation)();
};

class ForbiddenAtDispatchLevel : public ::testing::TestWithParam<DispatchLevelCase> {};

TEST_P(ForbiddenAtDispatchLevel, FailsLoudly) {
  TestKernel kernel;
  ThrowingBugChecks throwing;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_THROW(GetParam().operation(), BugCheckRaised) << GetParam().name;
  KeReleaseSpinLock(&lock, old);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, ForbiddenAtDispatchLevel,
    ::testing::Values(
        DispatchLevelCase{"wait without time-out",
                          [] {
                            KEVENT event;
                            KeInitializeEvent(&event, NotificationEvent, TRUE);
                            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                          }},
        DispatchLevelCase{"paged allocation", [] { ExAllocatePoolWithTag(PagedPool, 16, kTag); }},
        DispatchLevelCase{"lowering below the caller's level is fine but raising lower is not", [] {
                            KIRQL old;
                            KeRaiseIrql(PASSIVE_LEVEL, &old);
                          }}));

TEST(DispatchLevel, PollingWaitAndNonPagedAllocationAreAllowed) {
  TestKernel kernel;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  LARGE_INTEGER poll{};
  EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll));
  PVOID memory = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
  EXPECT_NE(nullptr, memory);
  ExFreePoolWithTag(memory, kTag);
  KeReleaseSpinLock(&lock, old);
}

TEST(KernelMutex, ReleaseByAThreadThatDoesNotOwnItFailsLoudly) {
  TestKernel kernel;
  ThrowingBugChecks throwing;
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  EXPECT_THROW(KeReleaseMutex(&mutex, FALSE), BugCheckRaised);
}

TEST(Pool, ReportsOutstandingAllocationsByTag) {
  TestKernel kernel;
  auto& pool = kernel.Runtime().Pool();
  PVOID first = ExAllocatePoolWithTag(NonPagedPool, 100, kTag);
  PVOID second = ExAllocatePoolWithTag(NonPagedPool, 20, kTag);
  PVOID other = ExAllocatePoolWithTag(NonPagedPool, 8, MakePoolTag('T', 'e', 's', 't'));
  ExFreePoolWithTag(other, MakePoolTag('T', 'e', 's', 't'));
  EXPECT_EQ("pool leak: tag 'QUVO' 2 allocations 120 bytes\n", pool.LeakReport());
  ExFreePoolWithTag(first, kTag);
  ExFreePool(second);
  EXPECT_EQ("", pool.LeakReport());
}

// The resident pages of [memory, memory + bytes) that lie wholly inside it, and all of them.
std::pair<std::size_t, std::size_t> ResidentPages(const void* memory, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  std::vector<unsigned char> residency((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, residency.data()) != 0) return {0, residency.size()};
  return {std::size_t(std::count_if(residency.begin(), residency.end(), [](unsigned char in) { return in & 1; })),
          residency.size()};
}

// Non-paged memory is there before a driver first touches it, as on a real
// system: no page faults while a stream clears its rings at dispatch level.
TEST(Pool, LargeNonPagedBlocksAndDriverPagesAreResidentWhenMade) {
  TestKernel kernel;
  constexpr SIZE_T kBytes = 1 << 20;
  PVOID block = ExAllocatePoolWithTag(NonPagedPool, kBytes, kTag);
  ASSERT_NE(nullptr, block);
  const auto [residentBlockPages, blockPages] = ResidentPages(block, kBytes);
  EXPECT_EQ(blockPages, residentBlockPages);
  ExFreePoolWithTag(block, kTag);

  PHYSICAL_ADDRESS low{}, high{}, skip{};
  high.QuadPart = 0xFFFF0000LL;
  PMDL mdl = MmAllocatePagesForMdl(low, high, skip, kBytes);
  ASSERT_NE(nullptr, mdl);
  PVOID pages = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
  ASSERT_NE(nullptr, pages);
  const auto [residentMdlPages, mdlPages] = ResidentPages(pages, kBytes);
  EXPECT_EQ(mdlPages, residentMdlPages);
  EXPECT_GT(mdlPages, 0u);
  MmFreePagesFromMdl(mdl);
  IoFreeMdl(mdl);
}

// Page faults this thread has taken so far.
long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Large memory a driver makes, and how it gives it back.
struct LargeMemory {
  PVOID address = nullptr;
  std::function<void()> free;
};

LargeMemory MakePoolBlock(SIZE_T bytes) {
  PVOID block = ExAllocatePoolWithTag(NonPagedPool, bytes, kTag);
  return {block, [block] { ExFreePoolWithTag(block, kTag); }};
}

// Pages anywhere in the machine's memory, as a driver asks for them.
PMDL AllocateDriverPages(SIZE_T bytes) {
  PHYSICAL_ADDRESS low{}, high{}, skip{};
  high.QuadPart = 0xFFFF0000LL;
  return MmAllocatePagesForMdl(low, high, skip, bytes);
}

LargeMemory MakeDriverPages(SIZE_T bytes) {
  PMDL mdl = AllocateDriverPages(bytes);
  if (!mdl) return {};
  return {MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), [mdl] {
            MmFreePagesFromMdl(mdl);
            IoFreeMdl(mdl);
          }};
}

// A stream that restarts frees its buffers and makes the same ones again at
// once; on a real system that memory is there at once, as here the memory it
// freed: writing it takes no page fault (each costs many microseconds on a
// virtual machine), and pages come zero-filled again.
TEST(Pool, LargeMemoryMadeAgainAfterAFreeTakesNoPageFault) {
  TestKernel kernel;
  constexpr SIZE_T kBytes = 1 << 20;
  const struct {
    const char* name;
    LargeMemory (*make)(SIZE_T);
    bool zeroFilled;
  } cases[] = {{"non-paged pool", MakePoolBlock, false}, {"driver pages", MakeDriverPages, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LargeMemory first = c.make(kBytes);
    ASSERT_NE(nullptr, first.address);
    std::memset(first.address, 0x5A, kBytes);
    first.free();

    const long faultsBefore = PageFaults();
    LargeMemory again = c.make(kBytes);
    ASSERT_NE(nullptr, again.address);
    if (c.zeroFilled) {
      const auto* bytes = static_cast<const unsigned char*>(again.address);
      EXPECT_TRUE(std::all_of(bytes, bytes + kBytes, [](unsigned char b) { return b == 0; }));
    }
    std::memset(again.address, 0xA5, kBytes);
    // A handful for the bookkeeping; a fresh megabyte takes 256.
    EXPECT_LT(PageFaults() - faultsBefore, 16);
    again.free();
  }
}

// Pages whose file was handed to another process may stay mapped there: the
// next driver to ask for pages never gets them, or that process would read
// and write its memory.
TEST(Pool, DriverPagesHandedToAnotherProcessAreNeverGivenAgain) {
  TestKernel kernel;
  constexpr SIZE_T kBytes = 64 * 1024;
  PMDL shared = AllocateDriverPages(kBytes);
  ASSERT_NE(nullptr, shared);
  // As the other process maps them.
  void* there = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, shared->Pages->Descriptor(), 0);
  ASSERT_NE(MAP_FAILED, there);
  MmFreePagesFromMdl(shared);
  IoFreeMdl(shared);

  PMDL next = AllocateDriverPages(kBytes);
  ASSERT_NE(nullptr, next);
  std::memset(MmGetSystemAddressForMdlSafe(next, NormalPagePriority), 0xA5, kBytes);
  EXPECT_EQ(0, static_cast<const unsigned char*>(there)[0]);
  MmFreePagesFromMdl(next);
  IoFreeMdl(next);
  munmap(there, kBytes);
}

// Every byte written, as the driver would, unseen by the address sanitizer.
__attribute__((no_sanitize("address"))) void WriteEveryByte(void* memory, std::size_t length) {
  auto* bytes = static_cast<volatile unsigned char*>(memory);
  for (std::size_t at = 0; at < length; ++at) bytes[at] = 0x5A;
}

// The process given the pages' file holds it open for writing: cutting it
// short is refused, and the driver's own mapping keeps every page (a write
// past a file's end would end the kernel host).
TEST(Pool, DriverPagesHandedToAnotherProcessCannotBeCutShortThere) {
  TestKernel kernel;
  constexpr SIZE_T kBytes = 64 * 1024;
  PMDL shared = AllocateDriverPages(kBytes);
  ASSERT_NE(nullptr, shared);
  EXPECT_NE(0, ftruncate(shared->Pages->Descriptor(), 0));
  EXPECT_EQ(EPERM, errno);
  void* mine = MmGetSystemAddressForMdlSafe(shared, NormalPagePriority);
  const pid_t child = fork();
  if (child == 0) {
    WriteEveryByte(mine, kBytes);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the driver's write into its own pages faulted";
  MmFreePagesFromMdl(shared);
  IoFreeMdl(shared);
}

TEST(Pool, FreeingWithAnotherTagFailsLoudly) {
  TestKernel kernel;
  ThrowingBugChecks throwing;
  PVOID memory = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  EXPECT_THROW(ExFreePoolWithTag(memory, MakePoolTag('N', 'o', 'p', 'e')), BugCheckRaised);
  ExFreePoolWithTag(memory, kTag);
}

}  // namespace
