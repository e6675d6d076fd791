#pragma once
// The driver's entry points as the kernel sees them.

#include "platform/kernel/IoTypes.h"
#include "platform/portcls/PortClass.h"

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
NTSTATUS DispatchServiceHostIrp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS StartQUVOAVBAdapter(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources);
