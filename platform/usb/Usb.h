#pragma once
// What a USB function driver sends its physical device: descriptors as the
// device reports them, USB request blocks (URBs) carried by the internal
// device control IOCTL_INTERNAL_USB_SUBMIT_URB, and the bus interface that
// tells the bus time. Written from what the driver calls, not the whole bus.

#include <cstddef>

#include "platform/base/Guid.h"
#include "platform/kernel/IoTypes.h"
#include "platform/usb/UsbDescriptorTypes.h"

// USBD status codes of a URB.
using USBD_STATUS = LONG;
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<LONG>(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = static_cast<LONG>(0xC0000008);
inline constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_LATE = static_cast<LONG>(0xC0000019);
inline constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = static_cast<LONG>(0xC000000F);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<LONG>(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<LONG>(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<LONG>(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = static_cast<LONG>(0xC0000A00);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<LONG>(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<LONG>(0xC0007000);
inline constexpr bool USBD_SUCCESS(USBD_STATUS status) { return status >= 0; }

// Internal device control codes of the bus.
inline constexpr ULONG FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN;
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};

struct USBD_INTERFACE_INFORMATION {
  USHORT Length;  // of this record with its pipes
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  USBD_PIPE_INFORMATION Pipes[1];
};
// The record's size for `pipes` pipes (at least one slot is always there).
constexpr USHORT GET_USBD_INTERFACE_SIZE(ULONG pipes) {
  return static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) +
                             sizeof(USBD_PIPE_INFORMATION) * (pipes > 0 ? pipes - 1 : 0));
}

// URB functions the driver uses.
inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;

inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x01;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x02;
inline constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x04;

struct _URB_HEADER {
  USHORT Length;
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  const USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // null: unconfigure
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;                // out
};

struct _URB_SELECT_INTERFACE {
  _URB_HEADER Hdr;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;  // sized for its pipes
};

struct _URB_PIPE_REQUEST {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

struct _URB_GET_CURRENT_FRAME_NUMBER {
  _URB_HEADER Hdr;
  ULONG FrameNumber;
};

// Everything of a transfer the host controller reads or writes.
struct _URB_TRANSFER_COMMON {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: the buffer's size; out: bytes moved
  PVOID TransferBuffer;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER : _URB_TRANSFER_COMMON {};

struct _URB_CONTROL_DESCRIPTOR_REQUEST : _URB_TRANSFER_COMMON {
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST : _URB_TRANSFER_COMMON {
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
};

struct USBD_ISO_PACKET_DESCRIPTOR {
  ULONG Offset;
  ULONG Length;  // out for IN packets: bytes the device sent
  USBD_STATUS Status;
};

struct _URB_ISOCH_TRANSFER : _URB_TRANSFER_COMMON {
  ULONG StartFrame;  // the bus's 32-bit frame number
  ULONG NumberOfPackets;
  ULONG ErrorCount;
  USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};
// A URB's size for `packets` isochronous packets.
constexpr ULONG GET_ISO_URB_SIZE(ULONG packets) {
  return static_cast<ULONG>(sizeof(_URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (packets - 1));
}

union URB {
  _URB_HEADER UrbHeader;
  _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
  _URB_SELECT_INTERFACE UrbSelectInterface;
  _URB_PIPE_REQUEST UrbPipeRequest;
  _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
  _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
  _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
  _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
  _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
};
using PURB = URB*;

// The URB an internal device control carries.
inline PURB URB_FROM_IRP_LOCATION(PIO_STACK_LOCATION location) {
  return static_cast<PURB>(location->Parameters.Others.Argument1);
}

// Fills a descriptor read of `length` bytes into `buffer`.
inline void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR type, UCHAR index, USHORT language,
                                         PVOID buffer, ULONG bufferLength) {
  urb->UrbControlDescriptorRequest = {};
  urb->UrbHeader.Length = length;
  urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  urb->UrbControlDescriptorRequest.TransferBuffer = buffer;
  urb->UrbControlDescriptorRequest.TransferBufferLength = bufferLength;
  urb->UrbControlDescriptorRequest.Index = index;
  urb->UrbControlDescriptorRequest.DescriptorType = type;
  urb->UrbControlDescriptorRequest.LanguageId = language;
}

inline void UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipe, PVOID buffer,
                                                   ULONG bufferLength, ULONG flags) {
  urb->UrbBulkOrInterruptTransfer = {};
  urb->UrbHeader.Length = length;
  urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  urb->UrbBulkOrInterruptTransfer.PipeHandle = pipe;
  urb->UrbBulkOrInterruptTransfer.TransferFlags = flags;
  urb->UrbBulkOrInterruptTransfer.TransferBuffer = buffer;
  urb->UrbBulkOrInterruptTransfer.TransferBufferLength = bufferLength;
}

// The USB bus interface, version 3: the bus context and its bus-time routine.
inline constexpr USHORT USB_BUSIF_USBDI_VERSION_3 = 3;
inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {
    0xb1a96a13, 0x3de0, 0x4574, {0x9b, 0x01, 0xc0, 0x8f, 0xea, 0xb3, 0x18, 0xd6}};

using PUSB_BUSIFFN_QUERY_BUS_TIME = NTSTATUS (*)(PVOID busContext, PULONG currentUsbFrame);

struct USB_BUS_INTERFACE_USBDI_V3 {
  USHORT Size;
  USHORT Version;
  PVOID BusContext;
  void (*InterfaceReference)(PVOID context);
  void (*InterfaceDereference)(PVOID context);
  PVOID GetUSBDIVersion;
  PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime;
  PVOID SubmitIsoOutUrb;
  PVOID QueryBusInformation;
  PVOID IsDeviceHighSpeed;
  PVOID EnumLogEntry;
  PVOID QueryBusTimeEx;
  PVOID QueryControllerType;
};
static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V3) == 96);
