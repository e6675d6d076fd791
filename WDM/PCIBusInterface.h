#pragma once
// Configuration-space reads through the standard bus interface of the device.

#include "platform/pci/BusInterface.h"

class PCIBusInterface {
 public:
  explicit PCIBusInterface(PDEVICE_OBJECT physicalDevice) {
    fValid = NT_SUCCESS(PciQueryBusInterface(physicalDevice, &fInterface));
  }
  ~PCIBusInterface() {
    if (fValid) fInterface.InterfaceDereference(fInterface.Context);
  }
  PCIBusInterface(const PCIBusInterface&) = delete;
  PCIBusInterface& operator=(const PCIBusInterface&) = delete;

  // True only when every byte was read.
  bool ReadConfig(ULONG offset, void* buffer, ULONG length) {
    return fValid && fInterface.GetBusData(fInterface.Context, PCI_WHICHSPACE_CONFIG, buffer, offset, length) == length;
  }

 private:
  BUS_INTERFACE_STANDARD fInterface{};
  bool fValid = false;
};
