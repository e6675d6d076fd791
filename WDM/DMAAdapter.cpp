/*
 * Hands out common buffers against a page budget that is fixed when the system adapter is first
 * made. Callers reserve pages, then a buffer's constructor makes the adapter if needed, takes its
 * pages and allocates; Free reverses this. Buffers keep a plain pointer to their DMAAdapter, so it
 * must outlive them.
 */
#include "WDM/DMAAdapter.h"

#include "WDM/DebugLog.h"

DMAAdapter::DMAAdapter(PDEVICE_OBJECT physicalDevice, bool dma64) : fPhysicalDevice(physicalDevice), fDma64(dma64) {}

DMAAdapter::~DMAAdapter() {
  if (fAdapter) fAdapter->DmaOperations->PutDmaAdapter(fAdapter);
}

PDMA_ADAPTER DMAAdapter::SystemAdapter() {
  if (fAdapter) return fAdapter;
  DEVICE_DESCRIPTION description{};
  description.Version = 0;
  description.Master = TRUE;
  description.ScatterGather = TRUE;
  description.Dma32BitAddresses = TRUE;
  description.Dma64BitAddresses = fDma64 ? TRUE : FALSE;
  description.InterfaceType = PCIBus;
  description.MaximumLength = fPagesReserved * PAGE_SIZE;
  ULONG mapRegisters = 0;
  fAdapter = IoGetDmaAdapter(fPhysicalDevice, &description, &mapRegisters);
  // Pages reserved after this point raise neither MaximumLength nor the pages left to take.
  if (fAdapter) fPagesLeft = fPagesReserved;
  return fAdapter;
}

bool DMAAdapter::TakePages(ULONG pages) {
  if (pages > fPagesLeft) {
    QUVO_LOG("Insufficient space reserved for DMAAdapter, %d pages needed, %d page left\n", pages, fPagesLeft);
    return false;
  }
  fPagesLeft -= pages;
  return true;
}

DMACommonBuffer::DMACommonBuffer(DMAAdapter* adapter, ULONG pages) : fAdapter(adapter) {
  PDMA_ADAPTER system = adapter->SystemAdapter();
  if (!system) {
    QUVO_LOG("Unable to create DMA adapter object\n");
    return;
  }
  if (!adapter->TakePages(pages)) return;
  // Recorded before the allocation, so Free gives the pages back even if no memory was had.
  fPages = pages;
  PHYSICAL_ADDRESS physical{};
  fVirtual = system->DmaOperations->AllocateCommonBuffer(system, pages * PAGE_SIZE, &physical, TRUE);
  fPhysical = static_cast<ULONGLONG>(physical.QuadPart);
  if (fVirtual && (fPhysical & (PAGE_SIZE - 1)) != 0) {
    QUVO_LOG("Buffer returned by AllocateCommonBuffer isn't page aligned???\n");
    Free();
  }
}

DMACommonBuffer::~DMACommonBuffer() { Free(); }

// Clearing the fields at the end makes a second call, such as the destructor's after a misaligned
// buffer, do nothing.
void DMACommonBuffer::Free() {
  if (fPages) fAdapter->GiveBackPages(fPages);
  if (fVirtual) {
    PDMA_ADAPTER system = fAdapter->SystemAdapter();
    PHYSICAL_ADDRESS physical{};
    physical.QuadPart = static_cast<LONGLONG>(fPhysical);
    system->DmaOperations->FreeCommonBuffer(system, fPages * PAGE_SIZE, physical, fVirtual, TRUE);
  }
  fVirtual = nullptr;
  fPhysical = 0;
  fPages = 0;
}

bool HostRingBuffer::Allocate(PDEVICE_OBJECT physicalDevice, ULONG bytes) {
  // Rounds up to whole pages: 5000 bytes give (5000 + 4095) / 4096 = 2.
  ULONG pages = (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
  QUVO_LOG("dma buffer size %d, pages %u\n", bytes, pages);
  fAdapter = new DMAAdapter(physicalDevice, false);
  if (!fAdapter) return false;
  // Must precede the buffer, whose constructor makes the system adapter and so fixes the budget.
  fAdapter->AddToReservation(pages);
  fBuffer = new DMACommonBuffer(fAdapter, pages);
  return fBuffer && fBuffer->VirtualAddress();
}

void HostRingBuffer::Free() {
  // The buffer goes first because its destructor still uses the adapter.
  delete fBuffer;
  fBuffer = nullptr;
  delete fAdapter;
  fAdapter = nullptr;
}
