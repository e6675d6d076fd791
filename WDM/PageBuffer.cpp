/*
 * Handles two kinds of memory through descriptor lists: pages that PageBuffer allocates and owns,
 * and a caller's buffer that MapAndLockUserBuffer locks and maps until UnlockUserBuffer clears the
 * slot.
 */
#include "WDM/PageBuffer.h"

#include "WDM/DebugLog.h"

PageBuffer::PageBuffer(ULONG size, bool below4GB) : fSize(size) {
  PHYSICAL_ADDRESS lowest, highest, skip;
  lowest.QuadPart = 0;
  highest.QuadPart = below4GB ? 0xFFFF0000LL : 0xFFFFFFFFFFFF0000LL;
  skip.QuadPart = 0;
  fMdl = MmAllocatePagesForMdl(lowest, highest, skip, size);
  // MmAllocatePagesForMdl may supply fewer pages than asked, so a short list is given back and the
  // buffer stays empty.
  if (fMdl && MmGetMdlByteCount(fMdl) < size) {
    MmFreePagesFromMdl(fMdl);
    IoFreeMdl(fMdl);
    fMdl = nullptr;
  }
}

PageBuffer::~PageBuffer() {
  if (!fMdl) return;
  if (fMapped) MmUnmapLockedPages(fMdl->MappedSystemVa, fMdl);
  // Frees the pages only; the list needs its own call.
  MmFreePagesFromMdl(fMdl);
  IoFreeMdl(fMdl);
}

PVOID PageBuffer::Map() {
  if (!fMdl) return nullptr;
  fMapped = true;
  if (fMdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return fMdl->MappedSystemVa;
  return MmMapLockedPagesSpecifyCache(fMdl, KernelMode, MmCached, nullptr, FALSE, LowPagePriority);
}

PVOID MapAndLockUserBuffer(PMDL* slot, PVOID userAddress, ULONG size) {
  if (*slot || !userAddress) return nullptr;
  *slot = IoAllocateMdl(userAddress, size, FALSE, FALSE, nullptr);
  if (!*slot) return nullptr;
  PVOID mapped = nullptr;
  bool locked = false;
  try {
    // Raises an exception on a bad address instead of returning a status, and must run in the
    // process that owns the buffer.
    MmProbeAndLockPages(*slot, UserMode, IoWriteAccess);
    locked = true;
    mapped = MmMapLockedPagesSpecifyCache(*slot, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority);
  } catch (const platform::kernel::SehException&) {
    QUVO_LOG("Caught exception in MapAndLockUserBuffer\n");
  }
  if (!mapped) {
    QUVO_LOG("MapAndLockUserBuffer failed\n");
    // Mapping can fail after locking succeeded, and only locked pages may be unlocked.
    if (locked) MmUnlockPages(*slot);
    IoFreeMdl(*slot);
    *slot = nullptr;
  }
  return mapped;
}

void UnlockUserBuffer(PMDL* slot) {
  if (!*slot) return;
  MmUnlockPages(*slot);
  IoFreeMdl(*slot);
  *slot = nullptr;
}
