/*
 * Keeps one borrowed binding pointer per bus; unknown, unbound or out-of-range buses yield null.
 */
#include "WDM/BusBinding.h"

namespace {
const BusBinding* gBindings[3] = {};
}

void BindBus(BusType bus, const BusBinding* binding) {
  if (bus != kBusUnknown && bus <= kBusPCI) gBindings[bus] = binding;
}

const BusBinding* BoundBus(BusType bus) { return bus <= kBusPCI ? gBindings[bus] : nullptr; }
