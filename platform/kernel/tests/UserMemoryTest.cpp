/*
 * Checks that probes, copies and page locking respect the access a caller's memory was registered
 * with, and that debug output formats wide text and Windows-sized integers. The fixture registers
 * two arrays with a local caller process, one writable and one read-only, and the user memory
 * tests aim at both. A refusal shows up as SehException; lock counts and the pool's leak report
 * show whether anything was left behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/UserMemory.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/kernel/testing/LocalCallerProcess.h"

namespace {

using platform::kernel::CallerScope;
using platform::kernel::SehException;
using platform::kernel::testing::LocalCallerProcess;
using platform::kernel::testing::TestKernel;

struct UserMemoryFixture : ::testing::Test {
  TestKernel kernel;
  LocalCallerProcess caller;
  std::array<std::uint32_t, 4> writable{};
  std::array<std::uint32_t, 4> readOnly{1, 2, 3, 4};
  // Declared last, so it is destroyed first, while the caller it points to still exists.
  CallerScope scope{&caller};

  UserMemoryFixture() {
    caller.AddMemory(writable.data(), sizeof writable, true);
    caller.AddMemory(readOnly.data(), sizeof readOnly, false);
  }
};

TEST_F(UserMemoryFixture, ProbesRefuseUnknownAndReadOnlyMemoryForWriting) {
  EXPECT_NO_THROW(ProbeForWrite(writable.data(), sizeof writable, 1));
  EXPECT_NO_THROW(ProbeForRead(readOnly.data(), sizeof readOnly, 1));
  EXPECT_THROW(ProbeForWrite(readOnly.data(), 4, 1), SehException);
  // The array is 16 bytes, so 17 runs one byte past the registered range and the whole probe is
  // refused.
  EXPECT_THROW(ProbeForWrite(writable.data(), sizeof writable + 1, 1), SehException);
  EXPECT_THROW(ProbeForRead(reinterpret_cast<void*>(0x10), 4, 1), SehException);
  EXPECT_NO_THROW(ProbeForRead(reinterpret_cast<void*>(0x10), 0, 1)) << "an empty range is never checked";
}

TEST_F(UserMemoryFixture, CopiesReachTheCallerOrRaiseAccessViolation) {
  std::uint32_t value = 7;
  platform::kernel::CopyToUser(reinterpret_cast<std::uint64_t>(&writable[2]), &value, 4);
  EXPECT_EQ(7u, writable[2]);
  try {
    platform::kernel::CopyToUser(reinterpret_cast<std::uint64_t>(readOnly.data()), &value, 4);
    FAIL() << "wrote read-only memory";
  } catch (const SehException& exception) {
    EXPECT_EQ(STATUS_ACCESS_VIOLATION, exception.code);
  }
}

TEST_F(UserMemoryFixture, LockingReadOnlyMemoryForWriteFailsAndLocksNothing) {
  PMDL mdl = IoAllocateMdl(readOnly.data(), sizeof readOnly, FALSE, FALSE, nullptr);
  EXPECT_THROW(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), SehException);
  EXPECT_EQ(0, caller.ActiveLocks());
  // The lock failed, so the list is freed without an unlock.
  IoFreeMdl(mdl);

  mdl = IoAllocateMdl(writable.data(), sizeof writable, FALSE, FALSE, nullptr);
  MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
  auto* mapped = static_cast<std::uint32_t*>(
      MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
  ASSERT_NE(nullptr, mapped);
  // The store must appear in the original array, which shows that the mapping aliases the caller's
  // pages and is no copy.
  mapped[0] = 99;
  EXPECT_EQ(99u, writable[0]);
  EXPECT_EQ(1, caller.ActiveLocks());
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  EXPECT_EQ(0, caller.ActiveLocks());
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
}

TEST(DebugPrint, FormatsWideTextAndWindowsSizes) {
  TestKernel kernel;
  // %ld is given a 32-bit int, the size of a Windows long, and %S a char16_t string, so a host
  // printf with 64-bit long or 32-bit wchar_t would not do here.
  DbgPrintEx(DPFLTR_IHVAUDIO_ID, DPFLTR_ERROR_LEVEL, "FAIL %S %08x %ld %s\n", u"TessaroMidiIn", 0xC0000001u, -5,
             "ok");
  EXPECT_EQ("FAIL TessaroMidiIn c0000001 -5 ok\n", kernel.DebugText());
}

}  // namespace
