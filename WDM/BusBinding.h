#pragma once
// Which provider and engine the adapter creates for a bus. Each bus front end
// binds its factories when the driver is built with it; a bus without a binding
// starts like an interface on an unknown bus (service only, no endpoints).

#include "WDM/AudioEngine.h"
#include "WDM/DeviceProvider.h"
#include "platform/portcls/PortClass.h"

class KSAdapter;

enum BusType : ULONG { kBusUnknown = 0, kBusUSB = 1, kBusPCI = 2 };

struct BusBinding {
  NTSTATUS (*createProvider)(KSAdapter* adapter, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice,
                             PRESOURCELIST resources, DeviceProvider** provider);
  NTSTATUS (*createEngine)(KSAdapter* adapter, DeviceProvider* provider, AudioEngine** engine);
};

// Binds (or with null unbinds) the factories of a bus.
void BindBus(BusType bus, const BusBinding* binding);
const BusBinding* BoundBus(BusType bus);
