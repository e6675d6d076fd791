#pragma once
// Device memory windows mapped into the driver's address space. The mapping is
// an inaccessible reservation: register reads and writes go through
// READ_REGISTER_ULONG / WRITE_REGISTER_ULONG, which reach the device model.

#include <atomic>

#include "platform/kernel/KernelTypes.h"

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T bytes, MEMORY_CACHING_TYPE cache);
void MmUnmapIoSpace(PVOID address, SIZE_T bytes);
ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

inline void KeMemoryBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }
