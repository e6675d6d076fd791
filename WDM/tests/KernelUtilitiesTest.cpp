/*
 * Runs the driver's small helpers one by one on a simulated kernel: bounded strings, registry
 * values, the log switch, reference counts, timer and worker threads, and user or page memory. The
 * plain tests make a TestKernel before the object under test, so the kernel outlives it; the
 * driver tests use the one in DriverFixture. An inner block often ends the object's life before
 * the test looks for leaked pool memory or live threads.
 */
#include <atomic>
#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/DriverThreads.h"
#include "WDM/KString.h"
#include "WDM/PageBuffer.h"
#include "WDM/RefCountedObject.h"
#include "WDM/RegistryKey.h"
#include "WDM/tests/DriverFixture.h"
#include "platform/kernel/Strings.h"
#include "platform/registry/RegistryStore.h"

namespace wdm_test {
namespace {

using platform::kernel::testing::TestKernel;

TEST(KString, CopiesTextVerbatimAndBoundsAppends) {
  TestKernel kernel;
  {
    KString text;
    text.Set(u"50% of %s %n");
    EXPECT_EQ(std::u16string(u"50% of %s %n"), text.Text()) << "text is never a format";
    std::u16string long_(600, u'x');
    text.Append(long_.c_str());
    // The 12 characters already there and 600 more don't fit, so the append stops at the capacity
    // and drops the rest. Length() counts characters while the UNICODE_STRING's Length counts
    // bytes, two for each character.
    EXPECT_EQ(static_cast<LONG>(KString::kCapacity), text.Length());
    EXPECT_EQ(KString::kCapacity * 2, text.UnicodeString()->Length);
    text.SetNarrow("Tessaro");
    EXPECT_EQ(std::u16string(u"Tessaro"), text.Text());
  }
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
}

struct SubstringCase {
  ULONG from, to;
  bool ok;
  const char16_t* result;
};

class KStringSubstring : public ::testing::TestWithParam<SubstringCase> {};

TEST_P(KStringSubstring, CopiesARangeWithinTheLength) {
  TestKernel kernel;
  KString text, out;
  text.Set(u"TessaroMidiIn");
  out.Set(u"EMPTY");
  EXPECT_EQ(GetParam().ok, text.Substring(GetParam().from, GetParam().to, out));
  EXPECT_EQ(std::u16string(GetParam().result), out.Text());
}

// The range is half open and the text has 13 characters: 7 to 11 gives the four of "Midi", and 13
// to 13 is a valid empty range at the end. A reversed range or an end of 14 fails and leaves the
// output as it was.
INSTANTIATE_TEST_SUITE_P(Driver, KStringSubstring,
                         ::testing::Values(SubstringCase{0, 7, true, u"Tessaro"}, SubstringCase{7, 11, true, u"Midi"},
                                           SubstringCase{13, 13, true, u""}, SubstringCase{5, 4, false, u"EMPTY"},
                                           SubstringCase{0, 14, false, u"EMPTY"}));

struct DwordCase {
  const char* name;
  std::uint32_t type;
  std::size_t bytes;
  bool found;
};

class RegistryDword : public DriverFixture, public ::testing::WithParamInterface<DwordCase> {};

TEST_P(RegistryDword, CountsOnlyFourByteDwords) {
  std::vector<std::byte> data(GetParam().bytes, std::byte{7});
  SetServiceValue("Value", GetParam().type, data);
  RegistryKey key(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Tessaro\\", false);
  ASSERT_TRUE(key.IsOpen());
  ULONG value = 0;
  EXPECT_EQ(GetParam().found, key.ReadDword(u"Value", &value)) << GetParam().name;
  if (GetParam().found) {
    EXPECT_EQ(0x07070707u, value);
  }
  EXPECT_FALSE(key.ReadDword(u"Missing", &value));
}

// Type 4 is REG_DWORD and 3 is REG_BINARY. Both type and size must fit: four binary bytes are
// refused, and so is a REG_DWORD holding two or eight.
INSTANTIATE_TEST_SUITE_P(Driver, RegistryDword,
                         ::testing::Values(DwordCase{"dword", 4, 4, true}, DwordCase{"binary of four", 3, 4, false},
                                           DwordCase{"dword of eight", 4, 8, false},
                                           DwordCase{"dword of two", 4, 2, false}));

TEST_F(DriverFixture, RootKeyIsCreatedWhenMissing) {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Fresh");
  SetRootPath(&path);
  RegistryKey* root = OpenRootKey();
  EXPECT_TRUE(root->IsOpen());
  delete root;
  EXPECT_TRUE(platform::registry::RegistryStore().KeyExists(
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Fresh"));
}

TEST_F(DriverFixture, DebugLogSpeaksOnlyWithEnableLog) {
  LoadDriver();
  EXPECT_EQ("", kernel.DebugText());
  kernel.Runtime().Io().UnloadDriver(std::exchange(driver, nullptr));
  SetServiceDword("kEnableLog", 1);
  LoadDriver();
  EXPECT_NE(std::string::npos, kernel.DebugText().find("Tessaro Driver DriverEntry "));
  // The switch is a global that outlives this test, so it is turned off again for the tests after
  // it.
  gDebugLogEnabled = 0;
}

class Counted final : public RefCountedObject {
 public:
  explicit Counted(int* frees) : frees_(frees) {}

 private:
  void FreeRefCountedObject() override { ++*frees_; }
  int* frees_;
};

// A new object starts with one reference: Retain makes two, the first Release leaves one and frees
// nothing, the second reaches zero.
TEST(RefCountedObject, LastReleaseFreesOnceThenDeletes) {
  TestKernel kernel;
  int frees = 0;
  auto* object = new Counted(&frees);
  object->Retain();
  object->Release();
  EXPECT_EQ(0, frees);
  object->Release();
  EXPECT_EQ(1, frees);
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
}

struct TimerCount {
  std::atomic<int> calls{0};
  std::atomic<ULONGLONG> at{0};
};

void CountTimer(PVOID owner) {
  auto* count = static_cast<TimerCount*>(owner);
  ++count->calls;
  count->at = KeQueryInterruptTime();
}

TEST(TimerThread, ZeroDoesNotArmAndReArmingMovesTheCallback) {
  TestKernel kernel;
  TimerCount count;
  {
    TimerThread timer(&count, CountTimer);
    ASSERT_TRUE(timer.IsRunning());
    ULONGLONG start = KeQueryInterruptTime();
    SetTimer(&timer, 0, false);
    kernel.Advance(10'000);
    EXPECT_EQ(0, count.calls.load());
    start = KeQueryInterruptTime();
    SetTimer(&timer, 2000, false);
    kernel.Advance(1500);
    // Re-armed at 1500 ms, the timer is due at 3500 and the old deadline of 2000 is dropped:
    // nothing has run by 3499, and one more millisecond brings the single call. Interrupt time
    // counts units of 100 ns, 10,000 to the millisecond, hence 3500 * 10,000.
    SetTimer(&timer, 2000, false);
    kernel.Advance(1999);
    EXPECT_EQ(0, count.calls.load());
    kernel.Advance(1);
    EXPECT_EQ(1, count.calls.load());
    EXPECT_EQ(3500u * 10'000, count.at - start);
  }
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
}

struct IoLoop {
  std::atomic<int> runs{0};
  std::atomic<KPRIORITY> priority{0};
};

void RunUntilStopped(HighPriorityThread* thread, PVOID argument) {
  auto* loop = static_cast<IoLoop*>(argument);
  loop->priority = KeQueryPriorityThread(KeGetCurrentThread());
  ++loop->runs;
  KeWaitForSingleObject(thread->StopEvent(), Executive, KernelMode, FALSE, nullptr);
}

TEST(HighPriorityThread, RunsItsProcedureOnceAtPriority31UntilStopped) {
  TestKernel kernel;
  IoLoop loop;
  {
    HighPriorityThread thread(RunUntilStopped, &loop);
    ASSERT_TRUE(thread.IsRunning());
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    EXPECT_EQ(1, loop.runs.load());
    EXPECT_EQ(31, loop.priority.load());
  }
  EXPECT_EQ(1, loop.runs.load());
  // Leaving the block destroyed the thread object, and its system thread must be gone once the
  // destructor has returned.
  EXPECT_EQ(0, kernel.Runtime().LiveSystemThreads());
}

struct Wakes : ThreadCallback {
  std::atomic<int> calls{0};
  void DoCallback() override { ++calls; }
};

TEST(WorkerThread, EachWakeGivesACallback) {
  TestKernel kernel;
  Wakes wakes;
  {
    WorkerThread worker(&wakes, 16);
    WakeWorker(&worker);
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    WakeWorker(&worker);
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    EXPECT_EQ(2, wakes.calls.load());
  }
}

TEST(WorkerThread, StopsWhenTheStopArrivesDuringAWake) {
  TestKernel kernel;
  Wakes wakes;
  // The worker is destroyed right after the wake, with no wait between, so over 200 rounds the
  // stop can meet the thread at different points. Nothing is asserted but that every destructor
  // returns.
  for (int round = 0; round < 200; ++round) {
    WorkerThread worker(&wakes, 16);
    WakeWorker(&worker);
  }
  SUCCEED() << "every worker ended";
}

TEST(MapAndLockUserBuffer, ReadOnlyMemoryFailsAndLeavesTheSlotEmpty) {
  TestKernel kernel;
  platform::kernel::testing::LocalCallerProcess caller;
  platform::kernel::CallerScope scope(&caller);
  static std::uint8_t readOnly[64], writable[64];
  caller.AddMemory(readOnly, sizeof readOnly, false);
  caller.AddMemory(writable, sizeof writable, true);
  // The slot holds the MDL of a locked buffer and doubles as the in-use mark: a failed call leaves
  // it null, a successful one fills it, and a further call is refused until UnlockUserBuffer
  // clears it.
  PMDL slot = nullptr;
  EXPECT_EQ(nullptr, MapAndLockUserBuffer(&slot, readOnly, sizeof readOnly));
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(nullptr, MapAndLockUserBuffer(&slot, nullptr, 4));
  EXPECT_EQ(writable, MapAndLockUserBuffer(&slot, writable, sizeof writable));
  EXPECT_NE(nullptr, slot);
  EXPECT_EQ(nullptr, MapAndLockUserBuffer(&slot, writable, sizeof writable)) << "slot in use";
  UnlockUserBuffer(&slot);
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(0, caller.ActiveLocks());
}

TEST(PageBuffer, MapsWholePages) {
  TestKernel kernel;
  {
    PageBuffer buffer(5000, true);
    auto* memory = static_cast<std::uint8_t*>(buffer.Map());
    ASSERT_NE(nullptr, memory);
    // 5000 bytes round up to two pages of 4096, so the whole 8192 can be written.
    std::memset(memory, 1, 8192);
  }
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
}

}  // namespace
}  // namespace wdm_test
