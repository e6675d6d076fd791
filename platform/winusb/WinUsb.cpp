/*
 * Implements the WinUsb calls on top of device control requests. WinUsb_Initialize fetches the
 * interface record, opens a second file on the same device and gives both to an Interface, whose
 * address becomes the handle. Later calls look that address up in a shared set. Writes and
 * descriptor requests run at once on the caller's device handle, while reads are queued for the
 * interface's own thread. A read ends by filling in the caller's OVERLAPPED, which
 * WinUsb_GetOverlappedResult turns back into a Win32 result. WinUsb_Free stops the thread and
 * cancels what is still queued.
 */
#include "platform/winusb/WinUsb.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/NtStatus.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/Synchronization.h"
#include "platform/winusb/WinUsbProtocol.h"

namespace {

using platform::winusb::InterfaceRecord;

// How long one read request waits in the kernel host before the reader looks
// whether it should stop; the read is then simply asked again.
constexpr std::uint32_t kReadSliceMilliseconds = 100;

// One opened interface: its pipes and a reader thread that serves posted
// reads in order on a file of its own, so writes never wait behind a read.
class Interface {
 public:
  Interface(HANDLE device, HANDLE readFile, const InterfaceRecord& record)
      : device_(device), readFile_(readFile), record_(record), reader_([this] { ReadLoop(); }) {}

  // The join may last about one read slice, since a request already under way is not interrupted.
  // After it no other thread uses the queue, so the leftovers are cancelled without the lock. The
  // read file is closed last because the loop needs it; device_ stays open for the caller.
  ~Interface() {
    {
      std::lock_guard guard(mutex_);
      // Set under the lock so the reader cannot test the condition, miss the change and then go to
      // sleep.
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
    for (const Read& read : reads_) Finish(read.overlapped, STATUS_CANCELLED, 0);
    CloseHandle(readFile_);
  }

  HANDLE Device() const { return device_; }
  const InterfaceRecord& Record() const { return record_; }

  // The buffer and the OVERLAPPED must outlive the call, as the reader writes to both later. The
  // pending status and the event reset come before queueing; afterwards they could wipe out the
  // result of a read that had already finished.
  void Post(UCHAR pipeId, UCHAR* buffer, ULONG length, OVERLAPPED* overlapped) {
    overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
    {
      std::lock_guard guard(mutex_);
      reads_.push_back({pipeId, buffer, length, overlapped});
    }
    changed_.notify_all();
  }

 private:
  struct Read {
    UCHAR pipeId;
    UCHAR* buffer;
    ULONG length;
    OVERLAPPED* overlapped;
  };

  // The event is set last so that a waiter finds both the count and the status in place. Going
  // through ULONG keeps a negative status from being sign-extended into the wider field.
  static void Finish(OVERLAPPED* overlapped, NTSTATUS status, ULONG bytes) {
    overlapped->InternalHigh = bytes;
    overlapped->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(status));
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }

  // A read stays at the front of the queue while its request runs and is removed only when the
  // result is in. A time-out therefore repeats it without losing its place, and a stop leaves it
  // for the destructor to cancel.
  void ReadLoop() {
    std::vector<UCHAR> data;
    for (;;) {
      Read read;
      {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return stopping_ || !reads_.empty(); });
        if (stopping_) return;
        // Copied so the lock can be released during the request, which lets Post go on. Only this
        // thread removes entries while it runs, so the front is still the same read when it is
        // popped.
        read = reads_.front();
      }
      platform::winusb::ReadRequest request{read.pipeId, {}, read.length, kReadSliceMilliseconds};
      // Data arrives in a local buffer and reaches the caller's memory only on success.
      data.resize(read.length);
      DWORD got = 0;
      const BOOL ok = DeviceIoControl(readFile_, platform::winusb::kIoctlReadPipe, &request, sizeof request,
                                      data.data(), read.length, &got, nullptr);
      if (!ok && GetLastError() == ERROR_SEM_TIMEOUT) continue;
      std::lock_guard guard(mutex_);
      // The read is still queued here, so the destructor reports it as cancelled even though its
      // request has returned.
      if (stopping_) return;
      reads_.pop_front();
      if (ok) {
        std::memcpy(read.buffer, data.data(), got);
        Finish(read.overlapped, STATUS_SUCCESS, got);
      } else {
        // The device went: this read and every later one fail.
        Finish(read.overlapped, STATUS_DEVICE_NOT_CONNECTED, 0);
        // The loop goes on after this, so a read posted later is still tried and gets its own
        // answer.
        for (const Read& later : reads_) Finish(later.overlapped, STATUS_DEVICE_NOT_CONNECTED, 0);
        reads_.clear();
      }
    }
  }

  const HANDLE device_;
  const HANDLE readFile_;
  const InterfaceRecord record_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Read> reads_;
  bool stopping_ = false;
  // Members are initialised in the order of declaration. The thread comes last because its loop
  // uses the lock, the queue and the stop flag from its first step.
  std::thread reader_;
};

std::mutex gInterfacesMutex;
// The handles now in use, guarded by gInterfacesMutex. Membership is what makes a handle valid.
std::set<Interface*> gInterfaces;

// Interfaces are used only between Initialize and Free, as the calls require.
Interface* Find(WINUSB_INTERFACE_HANDLE handle) {
  std::lock_guard guard(gInterfacesMutex);
  auto* interface = static_cast<Interface*>(handle);
  // The pointer is compared with the set before anything follows it, so a null or already freed
  // handle ends in ERROR_INVALID_HANDLE.
  if (gInterfaces.count(interface)) return interface;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Opens the device again by the path it reports for itself. Two of the 512 bytes are held back for
// the terminator: at most 510 bytes or 255 units come back, so the zero lands at path[255] at the
// latest.
HANDLE OpenReadFile(HANDLE device) {
  char16_t path[256];
  DWORD bytes = 0;
  if (!DeviceIoControl(device, platform::winusb::kIoctlDevicePath, nullptr, 0, path, sizeof path - 2, &bytes,
                       nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  path[bytes / 2] = 0;
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

const platform::winusb::PipeRecord* PipeAt(const InterfaceRecord& record, UCHAR index) {
  return index < record.pipeCount ? &record.pipes[index] : nullptr;
}

}  // namespace

// The caller's handle is written only on success. When a request or the second open fails, the
// last error is the one that step left.
BOOL WinUsb_Initialize(HANDLE device, WINUSB_INTERFACE_HANDLE* handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  InterfaceRecord record{};
  DWORD bytes = 0;
  if (!DeviceIoControl(device, platform::winusb::kIoctlQueryInterface, nullptr, 0, &record, sizeof record, &bytes,
                       nullptr)) {
    return FALSE;
  }
  HANDLE readFile = OpenReadFile(device);
  if (readFile == INVALID_HANDLE_VALUE) return FALSE;
  auto* interface = new Interface(device, readFile, record);
  std::lock_guard guard(gInterfacesMutex);
  gInterfaces.insert(interface);
  *handle = interface;
  return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  // Declared outside the locked block so that the destructor, which waits for the reader thread,
  // runs after the lock is released and does not hold up calls on other interfaces.
  std::unique_ptr<Interface> interface;
  {
    std::lock_guard guard(gInterfacesMutex);
    auto* found = static_cast<Interface*>(handle);
    if (!gInterfaces.erase(found)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    interface.reset(found);
  }
  return TRUE;
}

BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index, USHORT languageId, UCHAR* buffer,
                          ULONG length, ULONG* transferred) {
  Interface* interface = Find(handle);
  if (!interface) return FALSE;
  platform::winusb::DescriptorRequest request{type, index, languageId};
  DWORD bytes = 0;
  if (!DeviceIoControl(interface->Device(), platform::winusb::kIoctlGetDescriptor, &request, sizeof request, buffer,
                       length, &bytes, nullptr)) {
    return FALSE;
  }
  if (transferred) *transferred = bytes;
  return TRUE;
}

BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR alternateSetting,
                                   USB_INTERFACE_DESCRIPTOR* descriptor) {
  Interface* interface = Find(handle);
  if (!interface) return FALSE;
  // Only setting 0 is described, so a caller counting upwards stops at 1 with ERROR_NO_MORE_ITEMS.
  if (alternateSetting != 0 || !descriptor) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  const InterfaceRecord& record = interface->Record();
  *descriptor = USB_INTERFACE_DESCRIPTOR{sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE,
                                         record.interfaceNumber,           0,
                                         record.pipeCount,                 record.interfaceClass,
                                         record.interfaceSubClass,         record.interfaceProtocol,
                                         0};
  return TRUE;
}

BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR alternateSetting, UCHAR pipeIndex,
                      WINUSB_PIPE_INFORMATION* pipe) {
  Interface* interface = Find(handle);
  if (!interface) return FALSE;
  // With a pipeCount of 2, indexes 0 and 1 answer and 2 gives null, which ends the caller's
  // enumeration.
  const auto* record = PipeAt(interface->Record(), pipeIndex);
  if (alternateSetting != 0 || !record || !pipe) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  *pipe = WINUSB_PIPE_INFORMATION{static_cast<USBD_PIPE_TYPE>(record->pipeType), record->pipeId,
                                  record->maximumPacketSize, record->interval};
  return TRUE;
}

// Does not finish on the spot: an accepted read is queued and the call returns FALSE with
// ERROR_IO_PENDING, the usual Win32 sign that the result will follow. That is why an OVERLAPPED is
// required and the count pointer is ignored. The pipe id must carry the IN direction bit, so 0x81
// passes and 0x01 is refused.
BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipeId, UCHAR* buffer, ULONG length, ULONG*,
                     OVERLAPPED* overlapped) {
  Interface* interface = Find(handle);
  if (!interface) return FALSE;
  if (!overlapped || !buffer || length > platform::winusb::kMaxTransfer || !(pipeId & USB_ENDPOINT_DIRECTION_IN)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  interface->Post(pipeId, buffer, length, overlapped);
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// Writes are synchronous, so an OVERLAPPED is refused. A null buffer is accepted when the length
// is zero, and then only the request header is sent.
BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipeId, const UCHAR* buffer, ULONG length,
                      ULONG* transferred, OVERLAPPED* overlapped) {
  Interface* interface = Find(handle);
  if (!interface) return FALSE;
  if (overlapped || (length && !buffer) || length > platform::winusb::kMaxTransfer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The header and the data travel in one input buffer, with the data directly behind the header.
  std::vector<UCHAR> record(sizeof(platform::winusb::WriteRequest) + length);
  const platform::winusb::WriteRequest request{pipeId, {}, length};
  std::memcpy(record.data(), &request, sizeof request);
  if (length) std::memcpy(record.data() + sizeof request, buffer, length);
  DWORD bytes = 0;
  if (!DeviceIoControl(interface->Device(), platform::winusb::kIoctlWritePipe, record.data(),
                       static_cast<DWORD>(record.size()), nullptr, 0, &bytes, nullptr)) {
    return FALSE;
  }
  if (transferred) *transferred = bytes;
  return TRUE;
}

BOOL WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred,
                                BOOL wait) {
  if (!Find(handle)) return FALSE;
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without an event there is nothing to wait on, so a read still pending is reported as
  // ERROR_IO_INCOMPLETE even when wait is set.
  if (wait && overlapped->hEvent) WaitForSingleObject(overlapped->hEvent, INFINITE);
  // Cuts the field back to 32 bits and restores the sign, undoing the widening done in Finish.
  const auto status = static_cast<NTSTATUS>(static_cast<ULONG>(overlapped->Internal));
  if (status == STATUS_PENDING) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  // Filled in for failed reads too, where Finish has stored 0.
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (!NT_SUCCESS(status)) {
    // A read cancelled by WinUsb_Free is told apart from the other failures, which share one
    // general error.
    SetLastError(status == STATUS_CANCELLED ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}
