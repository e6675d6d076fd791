#pragma once
// The plug-and-play skeleton of a small function driver for tests: a device
// added above each plugged physical device, requests passed down the stack,
// and on removal the request passed down before the device detaches and goes.

#include "platform/kernel/IoTypes.h"

namespace platform::kernel::testing {

// An add-device routine: a device with no extension, attached above `physical`.
NTSTATUS AddPassThroughDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical);
// Passes the request to the device below.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp);
// Passes a removal down, then detaches and deletes the device.
NTSTATUS PassDownAndRemove(PDEVICE_OBJECT device, PIRP irp);

}  // namespace platform::kernel::testing
