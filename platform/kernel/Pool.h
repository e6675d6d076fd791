#pragma once
// Pool memory with four-character tags. Every allocation is counted by tag so
// that a driver's leaks show up by tag when it unloads.

#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/KernelTypes.h"

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool2(ULONGLONG flags, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID memory, ULONG tag);
void ExFreePool(PVOID memory);

inline constexpr ULONGLONG POOL_FLAG_NON_PAGED = 0x40;

namespace platform::kernel {

struct PoolUsage {
  SIZE_T allocations = 0;
  SIZE_T bytes = 0;
};

class PoolTracker {
 public:
  void Allocated(ULONG tag, SIZE_T bytes);
  void Freed(ULONG tag, SIZE_T bytes);
  // Outstanding allocations by tag (tags with nothing outstanding left out).
  std::map<ULONG, PoolUsage> Outstanding();
  // One line per tag with outstanding memory, e.g. "pool leak: tag 'QUVO' 2 allocations 96 bytes".
  std::string LeakReport();
  // Allocations made since the tracker began, freed or not: a path that must not
  // allocate leaves it unchanged.
  SIZE_T AllocationsMade();

 private:
  std::mutex lock_;
  SIZE_T allocationsMade_ = 0;
  std::map<ULONG, PoolUsage> usage_;
};

std::string TagText(ULONG tag);

}  // namespace platform::kernel
