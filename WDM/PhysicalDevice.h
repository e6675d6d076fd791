#pragma once
// Asks a device stack for its physical device object (target-device relation).

#include "platform/kernel/IoTypes.h"

NTSTATUS QueryPhysicalDeviceObject(PDEVICE_OBJECT device, PDEVICE_OBJECT* physicalDevice);
