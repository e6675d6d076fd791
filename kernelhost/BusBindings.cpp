#include "kernelhost/BusBindings.h"

#include "WDM/BusBinding.h"
#include "WDM/ThunderboltAudioEngine.h"
#include "WDM/ThunderboltProvider.h"

namespace kernelhost {

namespace {
constexpr BusBinding kPciExpress{CreateThunderboltProvider, CreateThunderboltAudioEngine};
}  // namespace

void BindSimulatedBuses() { BindBus(kBusPCI, &kPciExpress); }

void UnbindSimulatedBuses() { BindBus(kBusPCI, nullptr); }

}  // namespace kernelhost
