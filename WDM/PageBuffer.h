#pragma once
// Whole pages of memory described by a memory descriptor list, mapped into the
// kernel on demand.

#include "WDM/PoolAllocation.h"
#include "platform/kernel/UserMemory.h"

class PageBuffer : public PoolObject {
 public:
  PageBuffer(ULONG size, bool below4GB);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Kernel address of the pages, or null when the buffer is empty or cannot be mapped.
  PVOID Map();
  PMDL GetMdl() const { return fMdl; }
  ULONG Size() const { return fSize; }

 private:
  PMDL fMdl = nullptr;
  ULONG fSize;
  bool fMapped = false;
};

// Locks `size` bytes of the caller's memory at `userAddress` for writing and maps
// them into the kernel; the list goes into `slot`. Null (and an empty slot) when
// the slot is in use, the address is null, or the memory cannot be locked
// (bad address, read-only memory).
PVOID MapAndLockUserBuffer(PMDL* slot, PVOID userAddress, ULONG size);
void UnlockUserBuffer(PMDL* slot);
