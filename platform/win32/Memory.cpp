/*
 * Hands out page memory backed by shared memory regions and takes it back by base address.
 * VirtualAlloc puts each region into a process-wide map that owns it, and VirtualFree takes it out
 * again, which ends the region's life. One mutex guards the map.
 */
#include "platform/win32/Memory.h"

#include "platform/ipc/SharedMemory.h"
#include "platform/win32/Errors.h"

#include <map>
#include <mutex>
#include <sys/mman.h>

namespace {

struct Allocations {
  std::mutex mutex;
  std::map<std::uintptr_t, std::unique_ptr<platform::ipc::SharedMemoryRegion>> regions;
};

Allocations& TheAllocations() {
  static Allocations* allocations = new Allocations;  // usable until the very end of the process
  return *allocations;
}

}  // namespace

void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect) {
  // MEM_RESERVE alone is refused, as there is no later commit step; together with MEM_COMMIT it
  // makes no difference.
  if (address != nullptr || size == 0 || (allocationType & MEM_COMMIT) == 0 ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto region = platform::ipc::SharedMemoryRegion::Allocate(size);
  if (!region) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* base = region->Address();
  if (protect == PAGE_READONLY) {
    mprotect(base, region->Length(), PROT_READ);
  }
  Allocations& allocations = TheAllocations();
  std::lock_guard lock(allocations.mutex);
  allocations.regions.emplace(reinterpret_cast<std::uintptr_t>(base), std::move(region));
  return base;
}

BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType) {
  // Declared outside the locked block, so the region is destroyed after the mutex is released and
  // other threads need not wait for that.
  std::unique_ptr<platform::ipc::SharedMemoryRegion> region;
  {
    Allocations& allocations = TheAllocations();
    std::lock_guard lock(allocations.mutex);
    auto found = allocations.regions.find(reinterpret_cast<std::uintptr_t>(address));
    // The key is the exact base, so an address inside an allocation is not found.
    if (freeType != MEM_RELEASE || size != 0 || found == allocations.regions.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    region = std::move(found->second);
    allocations.regions.erase(found);
  }
  return TRUE;
}
