#pragma once
// The WinUSB calls of user programs, on a device file of the kernel host's
// WinUSB function (opened with CreateFileW). Writes are synchronous bulk
// transfers (an empty write is a zero-length packet). Reads are overlapped:
// ERROR_IO_PENDING, then the record's event is set when data arrived, and
// WinUsb_GetOverlappedResult fetches the result without waiting. Pending reads
// complete in the order they were posted; WinUsb_Free ends them with
// ERROR_OPERATION_ABORTED.

#include "platform/base/WindowsTypes.h"
#include "platform/usb/UsbDescriptorTypes.h"
#include "platform/win32/Files.h"

using WINUSB_INTERFACE_HANDLE = void*;

struct WINUSB_PIPE_INFORMATION {
  USBD_PIPE_TYPE PipeType;
  UCHAR PipeId;
  USHORT MaximumPacketSize;
  UCHAR Interval;
};

BOOL WinUsb_Initialize(HANDLE device, WINUSB_INTERFACE_HANDLE* handle);
BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE handle);
BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index, USHORT languageId, UCHAR* buffer,
                          ULONG length, ULONG* transferred);
// Only alternate setting 0 of the first interface.
BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR alternateSetting,
                                   USB_INTERFACE_DESCRIPTOR* descriptor);
BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR alternateSetting, UCHAR pipeIndex,
                      WINUSB_PIPE_INFORMATION* pipe);
// `overlapped` is required: reads are only offered overlapped.
BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipeId, UCHAR* buffer, ULONG length, ULONG* transferred,
                     OVERLAPPED* overlapped);
// `overlapped` must be null: writes return when the transfer is done.
BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipeId, const UCHAR* buffer, ULONG length,
                      ULONG* transferred, OVERLAPPED* overlapped);
// With `wait` false a read still pending gives ERROR_IO_INCOMPLETE.
BOOL WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
