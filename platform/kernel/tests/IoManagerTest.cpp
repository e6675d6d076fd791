/*
 * Loads a small driver into a test kernel and checks what reaches it: file requests, plug and play
 * requests and work items. Entry fills the dispatch table, the fixture loads and unloads the
 * driver around each test, and the dispatch routines append a word per request of interest to the
 * shared log. The tests then compare that log with the expected order. The log must be in place
 * before the driver loads and stay until it has unloaded, because the driver's routines reach it
 * through a global pointer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/IoManager.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Strings.h"
#include "platform/kernel/UserMemory.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/kernel/testing/LocalCallerProcess.h"
#include "platform/kernel/testing/PassThroughDriver.h"

namespace {

using platform::kernel::testing::LocalCallerProcess;
using platform::kernel::testing::PassDown;
using platform::kernel::testing::PassDownAndRemove;
using platform::kernel::testing::TestKernel;

// A small driver: one control device with a link, and function devices on plugged hardware.
struct DriverLog {
  std::vector<std::string> requests;
  std::u16string hardwareId;
  PDEVICE_OBJECT controlDevice = nullptr;
};
// Dispatch routines receive no context of their own, so they find the current fixture's log here.
// It is null between tests.
DriverLog* driverLog = nullptr;

// With METHOD_NEITHER the driver gets the caller's own pointer in Type3InputBuffer, so it must
// probe the buffer itself and its writes land there directly.
constexpr ULONG kAddOne = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_NEITHER, FILE_ANY_ACCESS);

// The status is returned from the parameter, not read back from the request, which may no longer
// exist once IoCompleteRequest has run.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS DispatchFile(PDEVICE_OBJECT, PIRP irp) {
  auto* location = IoGetCurrentIrpStackLocation(irp);
  // Indexed by major function: create is 0 and close is 2. Entry routes just these two here
  // besides cleanup and control, which are handled before the lookup, so no null entry is used.
  static const char* names[IRP_MJ_MAXIMUM_FUNCTION + 1] = {"create", nullptr, "close"};
  if (location->MajorFunction == IRP_MJ_CLEANUP) {
    driverLog->requests.push_back("cleanup");
  } else if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    auto& parameters = location->Parameters.DeviceIoControl;
    driverLog->requests.push_back("control");
    // The request is logged before this check, so a refused one still shows up as "control".
    if (parameters.IoControlCode != kAddOne || parameters.InputBufferLength != 4) {
      return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    // Alignment 1 accepts the record at any address, as it comes from a plain byte buffer.
    ProbeForWrite(parameters.Type3InputBuffer, 4, 1);
    ++*static_cast<std::uint32_t*>(parameters.Type3InputBuffer);
    return Complete(irp, STATUS_SUCCESS, 4);
  } else {
    driverLog->requests.push_back(names[location->MajorFunction]);
  }
  return Complete(irp, STATUS_SUCCESS);
}

// Notes start and remove, and hands every request on to the device below; other minor functions
// pass without a log entry.
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* location = IoGetCurrentIrpStackLocation(irp);
  if (location->MinorFunction == IRP_MN_START_DEVICE) {
    // Ask the bus who we are, as a function driver does at start.
    WCHAR id[64];
    ULONG length = 0;
    PDEVICE_OBJECT physical = IoGetLowerDeviceObject(device);
    if (NT_SUCCESS(IoGetDeviceProperty(physical, DevicePropertyHardwareID, sizeof id, id, &length))) {
      driverLog->hardwareId = id;
    }
    // IoGetLowerDeviceObject returned the device with a reference, which would keep it alive after
    // unplugging if it were not dropped.
    ObDereferenceObject(physical);
    driverLog->requests.push_back("start");
  }
  if (location->MinorFunction == IRP_MN_REMOVE_DEVICE) {
    driverLog->requests.push_back("remove");
    // Returns at once, since the request has been handed on here and must not be passed down a
    // second time.
    return PassDownAndRemove(device, irp);
  }
  return PassDown(device, irp);
}

void Unload(PDRIVER_OBJECT) {
  std::u16string link = u"\\DosDevices\\Global\\Sample";
  UNICODE_STRING linkName = platform::kernel::MakeUnicodeString(link);
  // The link goes first, so that no name leads to a device already deleted.
  IoDeleteSymbolicLink(&linkName);
  IoDeleteDevice(driverLog->controlDevice);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchFile;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchFile;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchFile;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchFile;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->DriverExtension->AddDevice = platform::kernel::testing::AddPassThroughDevice;
  driver->DriverUnload = Unload;
  std::u16string name = u"\\Device\\Sample", link = u"\\DosDevices\\Global\\Sample";
  UNICODE_STRING deviceName = platform::kernel::MakeUnicodeString(name);
  UNICODE_STRING linkName = platform::kernel::MakeUnicodeString(link);
  NTSTATUS status = IoCreateDevice(driver, 0, &deviceName, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE,
                                   &driverLog->controlDevice);
  if (!NT_SUCCESS(status)) return status;
  return IoCreateSymbolicLink(&linkName, &deviceName);
}

struct IoFixture : ::testing::Test {
  TestKernel kernel;
  DriverLog log;
  PDRIVER_OBJECT driver = nullptr;
  std::vector<std::pair<std::u16string, bool>> linkEvents;

  IoFixture() {
    driverLog = &log;
    // Set before the driver loads, because Entry creates the link during loading and its
    // announcement would otherwise be missed.
    kernel.Runtime().Io().SetLinkListener(
        [this](const std::u16string& name, bool created) { linkEvents.emplace_back(name, created); });
    EXPECT_EQ(STATUS_SUCCESS, kernel.Runtime().Io().LoadDriver(u"\\Driver\\Sample", Entry, u"\\Registry\\Sample", &driver));
  }
  // Unloading comes first, as the leak and object counts must be taken after the driver has given
  // everything back, and Unload still needs driverLog.
  ~IoFixture() override {
    kernel.Runtime().Io().UnloadDriver(driver);
    EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
    EXPECT_EQ(0u, kernel.Runtime().Objects().LiveObjects());
    driverLog = nullptr;
  }
};

TEST_F(IoFixture, LinksAreAnnouncedByTheirShortName) {
  ASSERT_EQ(1u, linkEvents.size());
  EXPECT_EQ(u"Sample", linkEvents[0].first);
  EXPECT_TRUE(linkEvents[0].second);
  EXPECT_EQ(std::vector<std::u16string>{u"Sample"}, kernel.Runtime().Io().Links());
}

TEST_F(IoFixture, AFileHandleBringsCreateControlCleanupAndClose) {
  LocalCallerProcess caller;
  PFILE_OBJECT file;
  auto& io = kernel.Runtime().Io();
  ASSERT_EQ(STATUS_SUCCESS, io.Open(u"Sample", &caller, &file));
  std::vector<std::byte> record(4);
  std::uint32_t value = 41;
  std::memcpy(record.data(), &value, 4);
  auto result = io.DeviceControl(file, kAddOne, record, 0, 0, &caller);
  EXPECT_EQ(STATUS_SUCCESS, result.status);
  EXPECT_EQ(4u, result.information);
  std::memcpy(&value, record.data(), 4);
  EXPECT_EQ(42u, value) << "the record comes back as the driver left it";
  std::vector<std::byte> shortRecord(2);
  // Two bytes instead of four: the driver refuses the record, yet this accounts for the second
  // "control" in the log below.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, io.DeviceControl(file, kAddOne, shortRecord, 0, 0, &caller).status);
  io.Cleanup(file, &caller);
  io.Close(file, &caller);
  EXPECT_EQ((std::vector<std::string>{"create", "control", "control", "cleanup", "close"}), log.requests);
}

TEST_F(IoFixture, OpeningAnUnknownLinkFails) {
  LocalCallerProcess caller;
  PFILE_OBJECT file;
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, kernel.Runtime().Io().Open(u"Nothing", &caller, &file));
}

TEST_F(IoFixture, PluggedHardwareIsAddedStartedAndRemoved) {
  PDEVICE_OBJECT physical;
  ASSERT_EQ(STATUS_SUCCESS, kernel.Runtime().Pnp().Plug(u"USB\\VID_1234&PID_0001", driver, nullptr, &physical));
  EXPECT_EQ(u"USB\\VID_1234&PID_0001", log.hardwareId);
  ASSERT_EQ(1u, kernel.Runtime().Pnp().PluggedDevices().size());
  EXPECT_EQ(STATUS_SUCCESS, kernel.Runtime().Pnp().Unplug(physical));
  EXPECT_EQ((std::vector<std::string>{"start", "remove"}), log.requests);
  EXPECT_TRUE(kernel.Runtime().Pnp().PluggedDevices().empty());
  // The first unplug took the device off the list, so the same pointer is now unknown.
  EXPECT_EQ(STATUS_NO_SUCH_DEVICE, kernel.Runtime().Pnp().Unplug(physical));
}

struct WorkRecord {
  std::atomic<int> runs{0};
  // Starts at a level the test does not expect, so a routine that never ran cannot pass for one at
  // PASSIVE_LEVEL.
  std::atomic<KIRQL> level{HIGH_LEVEL};
  PDEVICE_OBJECT device = nullptr;
};

void RecordWork(PDEVICE_OBJECT device, PVOID context) {
  auto* record = static_cast<WorkRecord*>(context);
  record->level = KeGetCurrentIrql();
  record->device = device;
  // Counted last: a thread that sees the new count also sees the plain device pointer written
  // before it.
  ++record->runs;
}

TEST_F(IoFixture, WorkItemsRunAtPassiveLevelWithTheirDevice) {
  WorkRecord record;
  PIO_WORKITEM item = IoAllocateWorkItem(log.controlDevice);
  IoQueueWorkItem(item, RecordWork, DelayedWorkQueue, &record);
  // The item and the record on this stack are in use until the routine has run, so the item is
  // freed only after this wait.
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  IoFreeWorkItem(item);
  EXPECT_EQ(1, record.runs.load());
  EXPECT_EQ(PASSIVE_LEVEL, record.level.load());
  EXPECT_EQ(log.controlDevice, record.device);
}

}  // namespace
