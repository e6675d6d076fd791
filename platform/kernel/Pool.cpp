/*
 * Hands out pool memory with a header in front of each block that records its tag and size, so a
 * free can be checked and counted without the caller giving a size. Allocation takes large
 * non-paged blocks from the shelf of freed ones if the size matches, and otherwise from malloc;
 * freeing sends them back the same way. Both directions report to the current runtime's
 * PoolTracker, whose counts by tag feed the leak report.
 */
#include "platform/kernel/Pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/kernel/BugCheck.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/ResidentShelf.h"

namespace {

constexpr ULONGLONG kPoolMagic = 0x4C4F4F50'4B4E4C54ULL;

// The alignment pads the size to a multiple of 16, so the memory after the header keeps the
// 16-byte alignment of the block itself.
struct alignas(16) PoolHeader {
  ULONGLONG magic;
  ULONG tag;
  ULONG resident;  // non-zero for a large non-paged block
  SIZE_T bytes;
};

// Non-paged pool is resident: a large block is populated when it is made, so
// a driver clearing it (a stream's rings, at every audio start) does not take
// a page fault per page on a busy machine, and is kept when freed for the
// next block of its size.
constexpr SIZE_T kResidentBlockBytes = 64 * 1024;
constexpr std::size_t kMostKeptPoolBytes = 32 << 20;

struct FreeBlock {
  void operator()(PoolHeader* header) const { std::free(header); }
};
using KeptBlock = std::unique_ptr<PoolHeader, FreeBlock>;

platform::kernel::ResidentShelf<KeptBlock>& FreedBlocks() {
  // Never destroyed: blocks are freed until the very end of the process.
  static auto* shelf = new platform::kernel::ResidentShelf<KeptBlock>(kMostKeptPoolBytes);
  return *shelf;
}

// Rounds inward to whole pages, since madvise needs a page-aligned start. With 4096-byte pages,
// 65536 bytes at 0x10020 give 0x11000 to 0x20000, which is 15 pages; the partial pages at both
// ends wait for their first touch.
void Populate(void* memory, SIZE_T bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  // Best effort: an older system leaves the pages to their first touch.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

PoolHeader* HeaderOf(PVOID memory) {
  auto* header = static_cast<PoolHeader*>(memory) - 1;
  if (header->magic != kPoolMagic) {
    platform::kernel::BugCheck(platform::kernel::kBadPoolHeader, "freeing memory that is not pool");
  }
  return header;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  if (type == PagedPool) platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "a paged pool allocation");
  const bool resident = type != PagedPool && bytes >= kResidentBlockBytes;
  PoolHeader* header = nullptr;
  // Only an exact size match is reused, and the block still holds its former contents. A non-paged
  // request of 65536 bytes looks here; one of 65535 goes straight to malloc.
  if (auto kept = resident ? FreedBlocks().Take(bytes) : std::nullopt) {
    header = kept->release();
  } else {
    header = static_cast<PoolHeader*>(std::malloc(sizeof(PoolHeader) + bytes));
    if (!header) return nullptr;
    if (resident) Populate(header + 1, bytes);
  }
  *header = PoolHeader{kPoolMagic, tag, resident ? 1u : 0u, bytes};
  platform::kernel::KernelRuntime::Current().Pool().Allocated(tag, bytes);
  return header + 1;
}

PVOID ExAllocatePool2(ULONGLONG, SIZE_T bytes, ULONG tag) {
  PVOID memory = ExAllocatePoolWithTag(NonPagedPool, bytes, tag);
  // Needed for reused blocks as well as new ones, because neither malloc nor the shelf clears
  // memory.
  if (memory) std::memset(memory, 0, bytes);
  return memory;
}

void ExFreePoolWithTag(PVOID memory, ULONG tag) {
  if (!memory) return;
  auto* header = HeaderOf(memory);
  if (header->tag != tag) {
    platform::kernel::BugCheck(platform::kernel::kBadPoolCaller, "pool freed with tag " + platform::kernel::TagText(tag) +
                                                                     " but allocated with " +
                                                                     platform::kernel::TagText(header->tag));
  }
  ExFreePool(memory);
}

void ExFreePool(PVOID memory) {
  if (!memory) return;
  auto* header = HeaderOf(memory);
  platform::kernel::KernelRuntime::Current().Pool().Freed(header->tag, header->bytes);
  // While the block sits on the shelf its header stays readable, so freeing it a second time fails
  // the check in HeaderOf.
  header->magic = 0;
  if (header->resident) {
    // Ownership moves to the shelf, which may free the block at once if it exceeds the limit, so
    // the header must not be touched afterwards.
    FreedBlocks().Keep(header + 1, header->bytes, KeptBlock(header));
  } else {
    std::free(header);
  }
}

namespace platform::kernel {

std::string TagText(ULONG tag) {
  std::string text = "'";
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes first: 0x4F565551 reads 'QUVO'. Bytes outside printable ASCII become
    // question marks.
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text + "'";
}

void PoolTracker::Allocated(ULONG tag, SIZE_T bytes) {
  std::lock_guard guard(lock_);
  ++allocationsMade_;
  auto& usage = usage_[tag];
  ++usage.allocations;
  usage.bytes += bytes;
}

void PoolTracker::Freed(ULONG tag, SIZE_T bytes) {
  std::lock_guard guard(lock_);
  auto& usage = usage_[tag];
  --usage.allocations;
  usage.bytes -= bytes;
  if (usage.allocations == 0) usage_.erase(tag);
}

SIZE_T PoolTracker::AllocationsMade() {
  std::lock_guard guard(lock_);
  return allocationsMade_;
}

std::map<ULONG, PoolUsage> PoolTracker::Outstanding() {
  std::lock_guard guard(lock_);
  return usage_;
}

std::string PoolTracker::LeakReport() {
  std::string report;
  // Works on a copy of the counts, so the tracker's lock is not held while the text is built.
  for (const auto& [tag, usage] : Outstanding()) {
    report += "pool leak: tag " + TagText(tag) + " " + std::to_string(usage.allocations) + " allocations " +
              std::to_string(usage.bytes) + " bytes\n";
  }
  return report;
}

}  // namespace platform::kernel
