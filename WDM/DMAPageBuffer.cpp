#include "WDM/DMAPageBuffer.h"

#include "platform/kernel/Pool.h"
#include "platform/pci/Dma.h"

DMAPageBuffer::DMAPageBuffer(ULONG size) {
  // Descriptor blocks and data runs are laid out on the buffer's 4 KiB pages, so
  // the buffer starts on a page, as large pool allocations do.
  fAllocation = ExAllocatePoolWithTag(NonPagedPool, size + PAGE_SIZE, kDMAPageBufferTag);
  if (!fAllocation) return;
  auto address = (reinterpret_cast<ULONG_PTR>(fAllocation) + PAGE_SIZE - 1) & ~ULONG_PTR{PAGE_SIZE - 1};
  fVirtual = reinterpret_cast<PVOID>(address);
  fMdl = IoAllocateMdl(fVirtual, size, FALSE, FALSE, nullptr);
  if (!fMdl) return;
  MmBuildMdlForNonPagedPool(fMdl);
  fSize = size;
}

DMAPageBuffer::~DMAPageBuffer() {
  if (fMdl) IoFreeMdl(fMdl);
  if (fAllocation) ExFreePoolWithTag(fAllocation, kDMAPageBufferTag);
}
