#pragma once
// The interrupt-request level, tracked per thread. Raising it to dispatch level
// (a spin lock, a deferred procedure call) forbids waiting and paged allocations.

#include "platform/kernel/KernelTypes.h"

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace platform::kernel {

// Fails loudly unless the calling thread runs below `limit`.
void RequireIrqlBelow(KIRQL limit, const char* operation);

}  // namespace platform::kernel
