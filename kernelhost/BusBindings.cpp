/*
 * Registers one constant pair of provider and engine factories for each of the PCI and USB buses
 * by address, and clears both entries again by passing null.
 */
#include "kernelhost/BusBindings.h"

#include "WDM/BusBinding.h"
#include "WDM/ThunderboltAudioEngine.h"
#include "WDM/ThunderboltProvider.h"
#include "WDM/USBAudioEngine.h"
#include "WDM/USBProvider.h"

namespace kernelhost {

namespace {
constexpr BusBinding kPciExpress{CreateThunderboltProvider, CreateThunderboltAudioEngine};
constexpr BusBinding kUSB{CreateUSBProvider, CreateUSBAudioEngine};
}  // namespace

void BindSimulatedBuses() {
  BindBus(kBusPCI, &kPciExpress);
  BindBus(kBusUSB, &kUSB);
}

void UnbindSimulatedBuses() {
  BindBus(kBusPCI, nullptr);
  BindBus(kBusUSB, nullptr);
}

}  // namespace kernelhost
