#pragma once
// The I/O manager: drivers, named devices, symbolic links, request packets, and
// the entry points through which the kernel host hands user requests in.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/CallerProcess.h"
#include "platform/kernel/IoTypes.h"

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
void IoDeleteDevice(PDEVICE_OBJECT device);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT lowerDevice);
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT device);
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID buffer, PULONG resultLength);

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                  PLARGE_INTEGER startingOffset, PKEVENT event, PIO_STATUS_BLOCK ioStatus);
// An internal or ordinary device control to the top of `device`'s stack,
// freed once it completes; `event` and `ioStatus` report the completion.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatus);
// Makes a request packet the caller keeps ready to be sent again, with `status`.
void IoReuseIrp(PIRP irp, NTSTATUS status);
PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp);
void IoSkipCurrentIrpStackLocation(PIRP irp);
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel);
void IoMarkIrpPending(PIRP irp);
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IoCompleteRequest(PIRP irp, KPRIORITY priorityBoost);

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT device, PVOID context);
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device);
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue, PVOID context);
void IoFreeWorkItem(PIO_WORKITEM item);

namespace platform::kernel {

// What a user request returns: the status, the information field and, for
// records passed directly, the record as the driver left it.
struct RequestResult {
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
};

class IoManager {
 public:
  using LinkListener = std::function<void(const std::u16string& shortName, bool created)>;

  IoManager() = default;
  IoManager(const IoManager&) = delete;
  IoManager& operator=(const IoManager&) = delete;

  // Creates the driver object, calls the driver's entry; on failure the object is gone again.
  NTSTATUS LoadDriver(const std::u16string& name, PDRIVER_INITIALIZE entry, const std::u16string& registryPath,
                      PDRIVER_OBJECT* driver);
  // Calls the driver's unload routine and frees its object. Its devices must be gone.
  void UnloadDriver(PDRIVER_OBJECT driver);

  // Symbolic links by their short name ("\DosDevices\Global\Name" is "Name").
  // The listener hears of links made and deleted; it is called with no lock held.
  void SetLinkListener(LinkListener listener);
  std::vector<std::u16string> Links();

  // User requests on a link's device. Open sends CREATE; the file object lives until Close.
  NTSTATUS Open(const std::u16string& shortName, CallerProcess* caller, PFILE_OBJECT* file);
  // A device-control request: `record` is the captured input buffer; for requests that pass
  // buffers directly it is written back as the driver left it.
  RequestResult DeviceControl(PFILE_OBJECT file, ULONG code, std::vector<std::byte>& record, ULONG outputLength,
                              std::uint64_t outputAddress, CallerProcess* caller);
  // CLEANUP: the handle is closed. CLOSE: the last reference went; the file object is gone afterwards.
  void Cleanup(PFILE_OBJECT file, CallerProcess* caller);
  void Close(PFILE_OBJECT file, CallerProcess* caller);

  // Kernel-side bookkeeping used by the Io* functions.
  NTSTATUS AddDeviceName(const std::u16string& name, PDEVICE_OBJECT device);
  void RemoveDeviceName(PDEVICE_OBJECT device);
  NTSTATUS AddLink(const std::u16string& link, const std::u16string& deviceName);
  NTSTATUS RemoveLink(const std::u16string& link);

  static std::u16string ShortLinkName(const std::u16string& link);

 private:
  NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major, CallerProcess* caller);

  std::mutex lock_;
  std::map<std::u16string, PDEVICE_OBJECT> devices_;
  std::map<std::u16string, std::u16string> links_;  // short name -> device name
  LinkListener listener_;
};

// Sends a request packet to the top of `device`'s stack and waits for it to complete.
NTSTATUS SendSynchronousRequest(PDEVICE_OBJECT device, PIRP irp);

}  // namespace platform::kernel
