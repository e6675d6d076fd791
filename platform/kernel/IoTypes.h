/*
 * Defines the records that drivers and the I/O manager share. A driver object heads a list of its
 * devices and holds the handlers for their requests; devices are also linked into stacks, and a
 * packet carries one stack location for each device it passes. IoCallDriver picks the handler by
 * the location's major function, and IoCompleteRequest uses the locations again on the way back.
 * Several objects hold pointers into their own storage, so they must stay where they were created.
 */
#pragma once
// Driver objects, device objects, file objects and request packets (IRPs).

#include <string>
#include <vector>

#include "platform/base/Guid.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/KernelTypes.h"

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct FILE_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PIRP = IRP*;
using PFILE_OBJECT = FILE_OBJECT*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
// Sizes the handler table, so it must not be smaller than any major code in use.
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Minor codes have meaning only together with a major one: 0x02 is a removal under IRP_MJ_PNP but
// IRP_MN_SET_POWER under IRP_MJ_POWER.
inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
inline constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;

inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

using DEVICE_TYPE = ULONG;
inline constexpr DEVICE_TYPE FILE_DEVICE_BUS_EXTENDER = 0x0000002A;
inline constexpr DEVICE_TYPE FILE_DEVICE_KS = 0x0000002F;
inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x00000022;
inline constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
// Packs the four parts without masking them, so function must fit in 12 bits and access and method
// in 2 each. For example, type 0x2F, function 1, METHOD_NEITHER and access 0 give 0x2F0007, whose
// low two bits yield the method again.
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

enum DEVICE_RELATION_TYPE { BusRelations = 0, EjectionRelations, PowerRelations, RemovalRelations, TargetDeviceRelation };
enum DEVICE_REGISTRY_PROPERTY { DevicePropertyDeviceDescription = 0, DevicePropertyHardwareID = 1 };
enum SYSTEM_POWER_STATE { PowerSystemUnspecified = 0, PowerSystemWorking = 1 };
enum DEVICE_POWER_STATE { PowerDeviceUnspecified = 0, PowerDeviceD0, PowerDeviceD1, PowerDeviceD2, PowerDeviceD3 };
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState };
// Holds no tag of its own; the Type beside it in the Power parameters says which member is set.
union POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
};

// The head every bus interface a driver queries for starts with.
struct INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  void (*InterfaceReference)(PVOID context);
  void (*InterfaceDereference)(PVOID context);
};

// Objects is the start of an array of Count entries, so the allocation must be larger than this
// struct when Count is above 1.
struct DEVICE_RELATIONS {
  ULONG Count;
  PDEVICE_OBJECT Objects[1];
};
using PDEVICE_RELATIONS = DEVICE_RELATIONS*;

struct DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG Removable : 1;
  ULONG SurpriseRemovalOK : 1;
};
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

// The resources of a started device. Bus front ends fill in their ranges.
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  ULONGLONG Start;
  ULONG Length;
};
// Holds at most eight descriptors; Count says how many of them are filled in.
struct CM_RESOURCE_LIST {
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR Descriptors[8];
};
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;

struct DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
};

// DriverExtension points at Extension and DriverName into NameStorage, so a copy would refer to
// the original's storage.
struct DRIVER_OBJECT {
  PDEVICE_OBJECT DeviceObject = nullptr;
  DRIVER_EXTENSION* DriverExtension = nullptr;
  UNICODE_STRING DriverName{};
  PDRIVER_UNLOAD DriverUnload = nullptr;
  // Indexed by major function, 0x00 to 0x1B, which makes 28 entries. A null entry makes
  // IoCallDriver complete the request with STATUS_INVALID_DEVICE_REQUEST.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1]{};
  // Storage the kernel keeps for the fields above.
  DRIVER_EXTENSION Extension{};
  std::u16string NameStorage;
};

// Sits in two separate structures: NextDevice chains the devices of one driver, while
// AttachedDevice and AttachedTo link a stack whose devices may belong to different drivers.
struct DEVICE_OBJECT {
  PDRIVER_OBJECT DriverObject = nullptr;
  PDEVICE_OBJECT NextDevice = nullptr;
  PDEVICE_OBJECT AttachedDevice = nullptr;  // the device above this one in its stack
  ULONG Flags = 0;
  ULONG Characteristics = 0;
  DEVICE_TYPE DeviceType = 0;
  // The number of stack locations a packet sent to this device needs, counting the device itself
  // and those below.
  CCHAR StackSize = 1;
  PVOID DeviceExtension = nullptr;
  // Kept by the kernel.
  PDEVICE_OBJECT AttachedTo = nullptr;  // the device below
  // Used to find the table entry again on deletion, so it must not change while the device is
  // registered.
  std::u16string Name;
  std::u16string HardwareId;  // physical devices the bus created
  // DeviceExtension points into this vector; resizing it later would leave that pointer dangling.
  std::vector<std::byte> ExtensionStorage;
  bool Deleted = false;
};

// One open of a device. DeviceObject is the top of the stack at open time, and every later request
// on the file goes there.
struct FILE_OBJECT {
  PDEVICE_OBJECT DeviceObject = nullptr;
  PVOID FsContext = nullptr;
  PVOID FsContext2 = nullptr;
};

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// One driver's view of a request. The major and minor function decide which member of the union is
// valid.
struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      DEVICE_RELATION_TYPE Type;
    } QueryDeviceRelations;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      struct INTERFACE* Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
    struct {
      PCM_RESOURCE_LIST AllocatedResources;
      PCM_RESOURCE_LIST AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      ULONG ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // Set by the driver above this location, and run with Context when the request completes.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

// Bounds the depth of a device stack: a device with a larger StackSize gets no packet from
// IoAllocateIrp.
inline constexpr int kMaxIrpStack = 8;

struct IRP {
  IO_STATUS_BLOCK IoStatus{};
  KPROCESSOR_MODE RequestorMode = KernelMode;
  BOOLEAN PendingReturned = FALSE;
  PVOID UserBuffer = nullptr;
  union {
    PVOID SystemBuffer;
  } AssociatedIrp{};
  CCHAR StackCount = 0;
  CCHAR CurrentLocation = 0;  // index of the current stack location; StackCount before the first call
  // Used from StackCount - 1 down to 0 as the packet descends.
  IO_STACK_LOCATION Stack[kMaxIrpStack]{};
  // Completion reporting for requests that a thread waits on.
  PKEVENT UserEvent = nullptr;
  PIO_STATUS_BLOCK UserIosb = nullptr;
  // When set, IoCompleteRequest frees the packet after copying its status; otherwise the sender
  // frees it.
  bool FreeOnCompletion = false;
};
