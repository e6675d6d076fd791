// What drivers rely on from the PCI Express bus stand-in: register windows that
// reach the device, interrupts that reach the connected routine and stop when
// disconnected, DMA addresses the device can use, configuration reads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Irql.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/pci/BusInterface.h"
#include "platform/pci/Dma.h"
#include "platform/pci/Interrupt.h"
#include "platform/pci/IoSpace.h"
#include "platform/pci/PciBus.h"
#include "platform/pci/PhysicalMemory.h"

namespace platform::pci {
namespace {

using kernel::testing::TestKernel;

// A device of two register files; configuration space answers vendor 0x1234.
// Writing its doorbell (window 0, offset 0) raises its interrupt, with the
// device's own lock held as a device model's front end raises it.
class RegisterFileDevice final : public PciDevice {
 public:
  static constexpr ULONG kDoorbell = 0;

  // The device holds a share of the function, so a test that wants the function gone must clear
  // this one as well as its own.
  void Attach(std::shared_ptr<PciFunction> function) override { function_ = std::move(function); }
  ULONG ReadRegister(ULONG window, ULONG offset) override {
    std::lock_guard guard(lock_);
    // Offsets count bytes and registers are four bytes wide, so offset 12 is register 3. Nothing
    // checks the range: callers stay within 2 windows of 256 bytes.
    return registers_[window][offset / 4];
  }
  void WriteRegister(ULONG window, ULONG offset, ULONG value) override {
    std::lock_guard guard(lock_);
    registers_[window][offset / 4] = value;
    // The guard is still held here and the mutex is not recursive. A service routine that reads a
    // register on this thread would block on it, so the interrupt may only be taken once this
    // method has returned.
    if (window == 0 && offset == kDoorbell) function_->RaiseInterrupt();
  }
  // A message of the device's own processor, announced by its interrupt.
  void SendMessage() {
    // Declared before the guard and therefore destroyed after it: the lock is released first, and
    // the interrupt is taken on this thread when this object goes.
    InterruptsTakenHere here(*function_);
    std::lock_guard guard(lock_);
    ++registers_[0][1];
    function_->RaiseInterrupt();
  }
  void ReadConfig(ULONG offset, void* buffer, ULONG length) override {
    UCHAR space[4] = {0x34, 0x12, 0x09, 0x00};
    // Bytes past the four known ones read as 0xFF. A read of 4 bytes from offset 2 gives 09 00 FF
    // FF.
    std::memset(buffer, 0xFF, length);
    if (offset < 4) std::memcpy(buffer, space + offset, std::min<ULONG>(length, 4 - offset));
  }

  std::shared_ptr<PciFunction> function_;
  std::mutex lock_;
  ULONG registers_[2][64] = {};
};

// Attaches the device before each test and detaches it afterwards, with the address of `physical_`
// as the key that names it to the bus. The constructor body runs once all members exist, so the
// kernel and the device are ready when the bus calls Attach.
class PciBusTest : public ::testing::Test {
 protected:
  PciBusTest() { function_ = PciBus::Instance().AttachFunction(device_, kWindows, &physical_); }
  ~PciBusTest() override { PciBus::Instance().DetachFunction(&physical_); }

  // Counts memory descriptors only, so an interrupt between them would not shift the numbering.
  // For window 1 the first memory descriptor raises the count from 0 to 1 and the second one
  // matches. Returns 0 when there is no such window.
  ULONGLONG WindowBase(ULONG window) const {
    ULONG count = 0;
    for (ULONG i = 0; i < function_->Resources().Count; ++i) {
      const auto& resource = function_->Resources().Descriptors[i];
      if (resource.Type == CmResourceTypeMemory && count++ == window) return resource.Start;
    }
    return 0;
  }

  // Sizes in bytes; each matches the 64 four-byte registers the device keeps per window.
  static constexpr ULONG kWindows[2] = {256, 256};
  TestKernel kernel_;
  RegisterFileDevice device_;
  DEVICE_OBJECT physical_{};
  std::shared_ptr<PciFunction> function_;
};

TEST_F(PciBusTest, ResourcesAreTwoWindowsAndAnInterrupt) {
  const CM_RESOURCE_LIST& resources = function_->Resources();
  ASSERT_EQ(resources.Count, 3u);
  EXPECT_EQ(resources.Descriptors[0].Type, CmResourceTypeMemory);
  EXPECT_EQ(resources.Descriptors[1].Type, CmResourceTypeMemory);
  EXPECT_EQ(resources.Descriptors[2].Type, CmResourceTypeInterrupt);
  // The bus must hand the device the same function it returned to the fixture, or raised
  // interrupts would go elsewhere.
  EXPECT_EQ(device_.function_, function_);
}

TEST_F(PciBusTest, MappedRegistersReachTheDevice) {
  PHYSICAL_ADDRESS base{};
  base.QuadPart = static_cast<LONGLONG>(WindowBase(1));
  auto* window = static_cast<volatile ULONG*>(MmMapIoSpace(base, 256, MmNonCached));
  ASSERT_NE(window, nullptr);
  // The pointer steps in ULONGs, so adding 3 means byte offset 12, which the device stores as
  // register 3 of window 1.
  WRITE_REGISTER_ULONG(window + 3, 0xCAFE);
  EXPECT_EQ(device_.registers_[1][3], 0xCAFEu);
  // Set behind the bus's back, so the read below can only succeed by asking the device, not by
  // returning something written through the mapping.
  device_.registers_[1][4] = 0xBEEF;
  EXPECT_EQ(READ_REGISTER_ULONG(window + 4), 0xBEEFu);
  MmUnmapIoSpace(const_cast<ULONG*>(window), 256);
  // An address outside both windows must not map.
  base.QuadPart = 0x1000;
  EXPECT_EQ(MmMapIoSpace(base, 256, MmNonCached), nullptr);
}

// Atomic because the routine may run on a thread other than the test's.
std::atomic<int> serviced{0};
BOOLEAN CountingRoutine(PKINTERRUPT, PVOID) {
  ++serviced;
  return TRUE;
}

TEST_F(PciBusTest, InterruptsReachTheConnectedRoutineUntilDisconnected) {
  // The counter is global and outlives a test, so it starts from zero here.
  serviced = 0;
  PKINTERRUPT interrupt = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&interrupt, CountingRoutine, nullptr, nullptr, function_->Vector(), kDeviceIrql,
                               kDeviceIrql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  function_->RaiseInterrupt();
  // Two raises must give two calls; merging them into one would fail the count.
  function_->RaiseInterrupt();
  kernel_.Runtime().WaitUntilIdle();
  EXPECT_EQ(serviced.load(), 2);
  IoDisconnectInterrupt(interrupt);
  function_->RaiseInterrupt();
  // Waiting matters here too: without it a call that wrongly arrived late would go unnoticed.
  kernel_.Runtime().WaitUntilIdle();
  EXPECT_EQ(serviced.load(), 2);
  // No function has this vector, so connecting must fail.
  EXPECT_NE(IoConnectInterrupt(&interrupt, CountingRoutine, nullptr, nullptr, 0xFFFF, kDeviceIrql, kDeviceIrql,
                               LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
}

// What each routine saw of its thread and level.
struct Levels {
  // The defaults stand for a routine that has not run: an id that belongs to no thread, and a
  // level below the ones the tests expect.
  std::thread::id thread;
  KIRQL irql = PASSIVE_LEVEL;
};
Levels routineSaw;
Levels deferredSaw;
// Shared by the tests below, each of which initialises it before connecting a routine that queues
// it.
KDPC deferred;

void DeferredRoutine(KDPC*, PVOID, PVOID, PVOID) { deferredSaw = {std::this_thread::get_id(), KeGetCurrentIrql()}; }

BOOLEAN QueueingRoutine(PKINTERRUPT, PVOID) {
  routineSaw = {std::this_thread::get_id(), KeGetCurrentIrql()};
  // Only queued here. The call has to wait until the level drops from the device's to dispatch
  // level, which is what the tests check.
  KeInsertQueueDpc(&deferred, nullptr, nullptr);
  return TRUE;
}

TEST_F(PciBusTest, DeferredCallOfTheRoutineRunsAfterItOnTheDeliveringThreadAtDispatchLevel) {
  KeInitializeDpc(&deferred, DeferredRoutine, nullptr);
  PKINTERRUPT interrupt = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&interrupt, QueueingRoutine, nullptr, nullptr, function_->Vector(), kDeviceIrql,
                               kDeviceIrql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  function_->RaiseInterrupt();
  kernel_.Runtime().WaitUntilIdle();
  // The deferred call may still be pending when the routine has returned; flushing makes
  // `deferredSaw` final before it is read.
  KeFlushQueuedDpcs();
  IoDisconnectInterrupt(interrupt);
  EXPECT_EQ(routineSaw.irql, kDeviceIrql);
  EXPECT_EQ(deferredSaw.irql, DISPATCH_LEVEL);
  EXPECT_EQ(deferredSaw.thread, routineSaw.thread) << "no second thread woken for the deferred call";
}

// Reads the device's doorbell as a service routine reads the device's state.
BOOLEAN RegisterReadingRoutine(PKINTERRUPT interrupt, PVOID context) {
  // The value is dropped; what counts is that the read takes the device's lock. If the interrupt
  // were delivered while the raising thread still held it, this would deadlock.
  static_cast<RegisterFileDevice*>(context)->ReadRegister(0, RegisterFileDevice::kDoorbell);
  return QueueingRoutine(interrupt, nullptr);
}

// A register write of the driver's and a message the device sends from a thread
// of its own both raise the interrupt with the device's lock held.
TEST_F(PciBusTest, AnInterruptRaisedUnderTheDevicesLockIsTakenOnTheRaisingThreadWhenBelowDispatchLevel) {
  // Must come before the interrupt is connected, since the routine queues this object as soon as
  // it runs.
  KeInitializeDpc(&deferred, DeferredRoutine, nullptr);
  PKINTERRUPT interrupt = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&interrupt, RegisterReadingRoutine, &device_, nullptr, function_->Vector(), kDeviceIrql,
                               kDeviceIrql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  PHYSICAL_ADDRESS base{};
  base.QuadPart = static_cast<LONGLONG>(WindowBase(0));
  auto* window = static_cast<volatile ULONG*>(MmMapIoSpace(base, 256, MmNonCached));
  ASSERT_NE(window, nullptr);

  // These are named objects because the cases below hold references to them.
  const std::function<void()> writeDoorbell = [&] { WRITE_REGISTER_ULONG(window + RegisterFileDevice::kDoorbell / 4, 1); };
  const std::function<void()> sendMessage = [&] { device_.SendMessage(); };
  struct RaiseCase {
    const char* source;
    const std::function<void()>& raise;
    KIRQL irql;
    // Whether the routine and its deferred call must have run on the raising thread by the time
    // the raise returns.
    bool takenHere;
  };
  const RaiseCase cases[] = {
      {"register write", writeDoorbell, PASSIVE_LEVEL, true},
      {"register write", writeDoorbell, DISPATCH_LEVEL, false},
      {"device message", sendMessage, PASSIVE_LEVEL, true},
      {"device message", sendMessage, DISPATCH_LEVEL, false},
  };
  for (const RaiseCase& raise : cases) {
    SCOPED_TRACE(std::string(raise.source) + " at level " + std::to_string(raise.irql));
    // Cleared for each case, so results left by the one before cannot satisfy the checks.
    routineSaw = {};
    deferredSaw = {};
    KIRQL old;
    // For the PASSIVE_LEVEL cases this leaves the level as it was; for the others the thread is at
    // dispatch level during the whole raise.
    KeRaiseIrql(raise.irql, &old);
    raise.raise();
    KeLowerIrql(old);
    // This branch does not wait for the runtime: a delivery that was merely soon, on another
    // thread, has to fail.
    if (raise.takenHere) {
      // Taken before the write or the message returned, after the device let go of its lock.
      EXPECT_EQ(routineSaw.thread, std::this_thread::get_id());
      EXPECT_EQ(deferredSaw.thread, std::this_thread::get_id());
    } else {
      kernel_.Runtime().WaitUntilIdle();
      KeFlushQueuedDpcs();
      EXPECT_NE(routineSaw.thread, std::this_thread::get_id()) << "a thread at dispatch level leaves it to others";
    }
    // An empty thread id also differs from this thread's, so in the cases left to others it is the
    // level checks that prove both routines ran.
    EXPECT_EQ(routineSaw.irql, kDeviceIrql);
    EXPECT_EQ(deferredSaw.irql, DISPATCH_LEVEL);
  }
  MmUnmapIoSpace(const_cast<ULONG*>(window), 256);
  IoDisconnectInterrupt(interrupt);
}

TEST_F(PciBusTest, CommonBuffersOfThirtyTwoBitAdaptersLieBelowFourGiB) {
  DEVICE_DESCRIPTION description{};
  description.Master = TRUE;
  description.Dma32BitAddresses = TRUE;
  PDMA_ADAPTER adapter = IoGetDmaAdapter(&physical_, &description, nullptr);
  ASSERT_NE(adapter, nullptr);
  PHYSICAL_ADDRESS physical{};
  auto* buffer = static_cast<UCHAR*>(adapter->DmaOperations->AllocateCommonBuffer(adapter, 8192, &physical, TRUE));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(physical.QuadPart % PAGE_SIZE, 0);
  // The whole buffer must lie below the limit, not just its first byte.
  EXPECT_LT(static_cast<ULONGLONG>(physical.QuadPart) + 8192, 0x100000000ULL);
  // The device writes across the page boundary of the contiguous buffer.
  UCHAR data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Four bytes fall on the end of the first page and four on the start of the second, so this
  // works only if both frames are adjacent and map to adjacent host pages.
  ASSERT_TRUE(function_->WriteHost(physical.QuadPart + 4092, data, 8));
  EXPECT_EQ(0, std::memcmp(buffer + 4092, data, 8));
  adapter->DmaOperations->FreeCommonBuffer(adapter, 8192, physical, buffer, TRUE);
  // The old address must stop working once the buffer is freed, so that a late device write is
  // refused.
  EXPECT_FALSE(function_->WriteHost(physical.QuadPart, data, 8));
  adapter->DmaOperations->PutDmaAdapter(adapter);
}

struct ListResult {
  // Atomic since the callback may come on another thread; null means it has not come yet.
  std::atomic<PSCATTER_GATHER_LIST> list{nullptr};
};
void StoreList(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context) {
  static_cast<ListResult*>(context)->list = list;
}

TEST_F(PciBusTest, ScatterGatherListsOfSixtyFourBitAdaptersScatterAboveFourGiB) {
  DEVICE_DESCRIPTION description{};
  description.Master = TRUE;
  description.ScatterGather = TRUE;
  description.Dma64BitAddresses = TRUE;
  PDMA_ADAPTER adapter = IoGetDmaAdapter(&physical_, &description, nullptr);
  ASSERT_NE(adapter, nullptr);
  // Rounding up to a page boundary can use up almost one page. Four whole pages remain, which is
  // what a range of three pages starting 100 bytes in touches.
  std::vector<UCHAR> memory(5 * PAGE_SIZE);
  auto start = (reinterpret_cast<ULONG_PTR>(memory.data()) + PAGE_SIZE - 1) & ~ULONG_PTR{PAGE_SIZE - 1};
  auto* range = reinterpret_cast<UCHAR*>(start) + 100;  // 3 pages' worth from 100 bytes into a page
  ListResult result;
  ASSERT_EQ(adapter->DmaOperations->GetScatterGatherList(adapter, nullptr, nullptr, range, 3 * PAGE_SIZE, StoreList,
                                                         &result, TRUE),
            STATUS_SUCCESS);
  kernel_.Runtime().WaitUntilIdle();
  PSCATTER_GATHER_LIST list = result.list;
  ASSERT_NE(list, nullptr);
  // With 4096-byte pages the lengths are 3996, 4096, 4096 and 100, together the 12288 bytes asked
  // for.
  ASSERT_EQ(list->NumberOfElements, 4u);
  EXPECT_EQ(list->Elements[0].Length, PAGE_SIZE - 100);
  EXPECT_EQ(list->Elements[3].Length, 100u);
  for (ULONG i = 0; i < list->NumberOfElements; ++i) {
    EXPECT_GE(static_cast<ULONGLONG>(list->Elements[i].Address.QuadPart), 0x100000000ULL);
    // An element that began where the previous one ended would let a driver that ignores the list
    // and uses one long run pass by luck.
    if (i > 0) {
      EXPECT_NE(list->Elements[i].Address.QuadPart, list->Elements[i - 1].Address.QuadPart + list->Elements[i - 1].Length)
          << "pages " << i - 1 << " and " << i << " are adjacent";
    }
  }
  UCHAR data[4] = {9, 8, 7, 6};
  // The second element starts at the second page, which is 3996 bytes into the range because the
  // first page contributes only its rest.
  ASSERT_TRUE(function_->WriteHost(list->Elements[1].Address.QuadPart, data, 4));
  EXPECT_EQ(0, std::memcmp(range + (PAGE_SIZE - 100), data, 4));
  // The list goes back before the adapter it was obtained from.
  adapter->DmaOperations->PutScatterGatherList(adapter, list, TRUE);
  adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(PciBusTest, ConfigurationReadsThroughTheStandardBusInterface) {
  BUS_INTERFACE_STANDARD bus{};
  ASSERT_EQ(PciQueryBusInterface(&physical_, &bus), STATUS_SUCCESS);
  USHORT ids[2] = {};
  EXPECT_EQ(bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, ids, 0, 4), 4u);
  // The bytes 34 12 09 00 read as little-endian 16-bit values give 0x1234 and 9.
  EXPECT_EQ(ids[0], 0x1234);
  EXPECT_EQ(ids[1], 9);
  // The answer must be nothing at all, not the part that starts at offset 255.
  EXPECT_EQ(bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, ids, 255, 4), 0u);
  // The bus's entry, the fixture's share and the device's share all go, so the read below has only
  // the interface's own context to work with.
  PciBus::Instance().DetachFunction(&physical_);
  function_.reset();
  device_.function_.reset();
  // A pulled device reads as all ones.
  EXPECT_EQ(bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, ids, 0, 4), 4u);
  EXPECT_EQ(ids[0], 0xFFFF);
  // The context may not be used after this, so it comes after the last read.
  bus.InterfaceDereference(bus.Context);
  // This object was never attached, so the bus has no interface for it.
  DEVICE_OBJECT stranger{};
  EXPECT_EQ(PciQueryBusInterface(&stranger, &bus), STATUS_NOT_SUPPORTED);
}

}  // namespace
}  // namespace platform::pci
