#include <gtest/gtest.h>

#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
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

TEST(Pool, FreeingWithAnotherTagFailsLoudly) {
  TestKernel kernel;
  ThrowingBugChecks throwing;
  PVOID memory = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  EXPECT_THROW(ExFreePoolWithTag(memory, MakePoolTag('N', 'o', 'p', 'e')), BugCheckRaised);
  ExFreePoolWithTag(memory, kTag);
}

}  // namespace
