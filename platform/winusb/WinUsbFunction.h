#pragma once
// The kernel host's WinUSB function driver: bound to a USB device, it selects
// the device's first configuration and interface, makes the device a file
// that user programs open ("\\.\WinUsb<n>") and registers that path as a
// device interface of the class it was loaded for, until the device goes.
// Requests on the file are the controls of WinUsbProtocol.h; a removal waits
// for the requests in progress, which fail once the device is gone.

#include <string>

#include "platform/base/Guid.h"
#include "platform/kernel/IoTypes.h"

namespace platform::winusb {

// The driver's entry, for IoManager::LoadDriver; interfaces go under `SetInterfaceClass`'s GUID.
NTSTATUS WinUsbDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
void SetInterfaceClass(const GUID& interfaceClass);

}  // namespace platform::winusb
