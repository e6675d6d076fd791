/*
 * Answers a driver's query for the standard bus interface with a function table and a
 * reference-counted heap context. The context holds the PCI function weakly, so a driver that
 * keeps the interface does not keep a pulled function alive.
 */
#include "platform/pci/BusInterface.h"

#include <atomic>
#include <cstring>

#include "platform/pci/PciBus.h"

namespace {

struct BusInterfaceContext {
  std::weak_ptr<platform::pci::PciFunction> function;
  // Starts at one for the reference handed out with the interface, so the receiver owes one
  // InterfaceDereference even if it never adds a reference.
  std::atomic<LONG> references{1};
};

void Reference(PVOID context) { ++static_cast<BusInterfaceContext*>(context)->references; }

void Dereference(PVOID context) {
  auto* state = static_cast<BusInterfaceContext*>(context);
  if (--state->references == 0) delete state;
}

ULONG GetBusData(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length) {
  // A read of 4 bytes at 0xFC ends at 256 and passes; 8 bytes there return 0 and leave the buffer
  // untouched.
  if (dataType != PCI_WHICHSPACE_CONFIG || offset + length > 256) return 0;
  auto function = static_cast<BusInterfaceContext*>(context)->function.lock();
  if (!function) {
    // A pulled device reads as all ones.
    std::memset(buffer, 0xFF, length);
    return length;
  }
  function->Device().ReadConfig(offset, buffer, length);
  return length;
}

}  // namespace

NTSTATUS PciQueryBusInterface(PDEVICE_OBJECT physicalDevice, BUS_INTERFACE_STANDARD* busInterface) {
  auto function = platform::pci::PciBus::Instance().FunctionOf(physicalDevice);
  if (!function) return STATUS_NOT_SUPPORTED;
  *busInterface = {};
  busInterface->Size = sizeof(BUS_INTERFACE_STANDARD);
  busInterface->Version = 1;
  busInterface->Context = new BusInterfaceContext{function};
  busInterface->InterfaceReference = Reference;
  busInterface->InterfaceDereference = Dereference;
  busInterface->GetBusData = GetBusData;
  return STATUS_SUCCESS;
}
