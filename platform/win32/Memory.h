#pragma once
// VirtualAlloc memory is shared memory: when a driver locks part of it, the
// kernel host maps the very same pages (see platform/ipc/SharedMemory.h).

#include "platform/base/WindowsTypes.h"

inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_RELEASE = 0x8000;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

// Only fresh allocations (`address` null) of committed, zeroed memory.
void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect);
// Only MEM_RELEASE of a whole allocation (`size` 0).
BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType);
