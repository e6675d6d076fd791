#pragma once
// The driver's provider and engine factories for each bus whose interfaces the
// kernel host simulates; bound before the driver loads, unbound after it goes.

namespace kernelhost {

void BindSimulatedBuses();
void UnbindSimulatedBuses();

}  // namespace kernelhost
