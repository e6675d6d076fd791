#pragma once
// The standard bus interface of a PCI physical device: configuration-space reads.

#include "platform/kernel/IoTypes.h"

inline constexpr ULONG PCI_WHICHSPACE_CONFIG = 0;

using PINTERFACE_REFERENCE = void (*)(PVOID context);
using PINTERFACE_DEREFERENCE = void (*)(PVOID context);
using PGET_SET_DEVICE_DATA = ULONG (*)(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length);

struct BUS_INTERFACE_STANDARD {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
  PVOID TranslateBusAddress;
  PVOID GetDmaAdapter;
  PGET_SET_DEVICE_DATA SetBusData;
  PGET_SET_DEVICE_DATA GetBusData;
};

// The bus driver's answer to the query for the standard bus interface of `physicalDevice`.
NTSTATUS PciQueryBusInterface(PDEVICE_OBJECT physicalDevice, BUS_INTERFACE_STANDARD* busInterface);
