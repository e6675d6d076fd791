/*
 * Carries out the DMA operations of devices on the simulated bus by mapping host pages into the
 * bus's physical memory. A driver gets an adapter from IoGetDmaAdapter and calls through its
 * operations table; the functions cast the pointer back to BusDmaAdapter, which records common
 * buffers and the pages behind each scatter-gather list. Lists are built at once but reach the
 * driver's routine through the bus's completion queue. The adapter is deleted by whichever comes
 * last, its release or the return of its final list; common buffers do not delay that, so they
 * must be freed before the release.
 */
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/pci/Dma.h"
#include "platform/pci/PciBus.h"
#include "platform/pci/PhysicalMemory.h"

namespace {

struct BusDmaAdapter {
  DMA_ADAPTER adapter;  // first, so the driver's pointer is ours
  bool above4GiB = false;
  std::mutex lock;
  // Put back by its driver; it goes once the last of its lists is back too.
  bool released = false;
  std::map<PVOID, ULONG> commonBuffers;                          // virtual -> pages
  std::map<PSCATTER_GATHER_LIST, std::vector<void*>> listPages;  // list -> host pages mapped for it
};

BusDmaAdapter* Of(PDMA_ADAPTER adapter) { return reinterpret_cast<BusDmaAdapter*>(adapter); }

platform::pci::PhysicalMemory& Memory() { return platform::pci::PciBus::Instance().Memory(); }

void PutDmaAdapter(PDMA_ADAPTER adapter) {
  // Carried out of the block because deleting under the guard would destroy a mutex that is still
  // locked.
  bool unused = false;
  {
    std::lock_guard guard(Of(adapter)->lock);
    Of(adapter)->released = true;
    unused = Of(adapter)->listPages.empty();
  }
  if (unused) delete Of(adapter);
}

PVOID AllocateCommonBuffer(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS* logicalAddress, BOOLEAN) {
  // Rounds up to whole pages: 1 byte takes one page, 4097 bytes take two, and a length of 0 yields
  // null.
  ULONG pages = (length + PAGE_SIZE - 1) / PAGE_SIZE;
  if (pages == 0) return nullptr;
  void* memory = std::aligned_alloc(PAGE_SIZE, pages * PAGE_SIZE);
  if (!memory) return nullptr;
  std::memset(memory, 0, pages * PAGE_SIZE);
  logicalAddress->QuadPart = static_cast<LONGLONG>(Memory().MapContiguous(memory, pages, Of(adapter)->above4GiB));
  std::lock_guard guard(Of(adapter)->lock);
  Of(adapter)->commonBuffers[memory] = pages;
  return memory;
}

// Relies on the page count recorded at allocation and ignores the length passed in. An address
// that is not on record, such as one already freed, is left alone.
void FreeCommonBuffer(PDMA_ADAPTER adapter, ULONG, PHYSICAL_ADDRESS logicalAddress, PVOID virtualAddress, BOOLEAN) {
  ULONG pages = 0;
  {
    std::lock_guard guard(Of(adapter)->lock);
    auto found = Of(adapter)->commonBuffers.find(virtualAddress);
    if (found == Of(adapter)->commonBuffers.end()) return;
    pages = found->second;
    Of(adapter)->commonBuffers.erase(found);
  }
  // Unmapped before it is freed, or a device could still reach memory the heap had given to
  // someone else.
  Memory().UnmapContiguous(static_cast<ULONGLONG>(logicalAddress.QuadPart), pages);
  std::free(virtualAddress);
}

NTSTATUS GetScatterGatherList(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, PMDL, PVOID currentVa, ULONG length,
                              PDRIVER_LIST_CONTROL executionRoutine, PVOID context, BOOLEAN) {
  if (!currentVa || length == 0 || !executionRoutine) return STATUS_INVALID_PARAMETER;
  auto start = reinterpret_cast<uintptr_t>(currentVa);
  uintptr_t firstPage = start & ~uintptr_t{PAGE_SIZE - 1};
  // Counts the pages touched, not length / PAGE_SIZE: 0x300 bytes at 0x1F00 run to 0x2200 and
  // touch two pages, giving elements of 0x100 bytes at page offset 0xF00 and 0x200 bytes at offset
  // 0.
  ULONG pages = static_cast<ULONG>((start + length - firstPage + PAGE_SIZE - 1) / PAGE_SIZE);
  size_t bytes = sizeof(SCATTER_GATHER_LIST) + pages * sizeof(SCATTER_GATHER_ELEMENT);
  auto* list = static_cast<PSCATTER_GATHER_LIST>(std::calloc(1, bytes));
  if (!list) return STATUS_INSUFFICIENT_RESOURCES;
  std::vector<void*> mapped;
  uintptr_t at = start;
  uintptr_t end = start + length;
  // One element per page, with no merging of neighbouring frames. Only the first can start inside
  // its page, since each later one starts where the previous page ended.
  for (ULONG i = 0; i < pages; ++i) {
    uintptr_t page = at & ~uintptr_t{PAGE_SIZE - 1};
    uintptr_t pageEnd = std::min<uintptr_t>(page + PAGE_SIZE, end);
    ULONGLONG frame = Memory().MapPage(reinterpret_cast<void*>(page), Of(adapter)->above4GiB);
    mapped.push_back(reinterpret_cast<void*>(page));
    list->Elements[i].Address.QuadPart = static_cast<LONGLONG>(frame + (at - page));
    list->Elements[i].Length = static_cast<ULONG>(pageEnd - at);
    at = pageEnd;
  }
  list->NumberOfElements = pages;
  {
    // Recorded before the completion is queued, because the driver's routine may put the list back
    // as soon as it runs.
    std::lock_guard guard(Of(adapter)->lock);
    Of(adapter)->listPages[list] = std::move(mapped);
  }
  platform::pci::PciBus::Instance().QueueListCompletion(
      [executionRoutine, device, list, context] { executionRoutine(device, nullptr, list, context); });
  return STATUS_SUCCESS;
}

void PutScatterGatherList(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list, BOOLEAN) {
  std::vector<void*> pages;
  bool last = false;
  {
    std::lock_guard guard(Of(adapter)->lock);
    auto found = Of(adapter)->listPages.find(list);
    if (found == Of(adapter)->listPages.end()) return;
    pages = std::move(found->second);
    Of(adapter)->listPages.erase(found);
    // Decided under the lock, so that the release and the return of the last list cannot both
    // delete the adapter.
    last = Of(adapter)->released && Of(adapter)->listPages.empty();
  }
  for (void* page : pages) Memory().UnmapPage(page);
  std::free(list);
  if (last) delete Of(adapter);
}

// One table serves every adapter. The entries are positional and must follow the member order of
// DMA_OPERATIONS.
DMA_OPERATIONS operations = {sizeof(DMA_OPERATIONS), PutDmaAdapter, AllocateCommonBuffer, FreeCommonBuffer,
                             GetScatterGatherList, PutScatterGatherList};

}  // namespace

PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physicalDevice, PDEVICE_DESCRIPTION description,
                             PULONG numberOfMapRegisters) {
  if (!description || !platform::pci::PciBus::Instance().FunctionOf(physicalDevice)) return nullptr;
  auto* adapter = new BusDmaAdapter;
  adapter->adapter.Version = 1;
  adapter->adapter.Size = sizeof(DMA_ADAPTER);
  adapter->adapter.DmaOperations = &operations;
  adapter->above4GiB = description->Dma64BitAddresses != 0;
  // The extra register covers a transfer that starts inside a page: 65536 bytes give 17, as an
  // unaligned run of 16 pages' length touches 17 pages.
  if (numberOfMapRegisters) *numberOfMapRegisters = description->MaximumLength / PAGE_SIZE + 1;
  return &adapter->adapter;
}
