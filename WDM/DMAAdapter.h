#pragma once
// DMA for one device: an adapter with a page budget that callers reserve first,
// and common buffers (whole pages, physically contiguous) taken from it.

#include "WDM/PoolAllocation.h"
#include "platform/pci/Dma.h"

class DMAAdapter : public PoolObject {
 public:
  DMAAdapter(PDEVICE_OBJECT physicalDevice, bool dma64);
  ~DMAAdapter();
  DMAAdapter(const DMAAdapter&) = delete;
  DMAAdapter& operator=(const DMAAdapter&) = delete;

  void AddToReservation(ULONG pages) { fPagesReserved += pages; }
  // The system adapter, made on first use for everything reserved so far.
  PDMA_ADAPTER SystemAdapter();
  bool TakePages(ULONG pages);
  void GiveBackPages(ULONG pages) { fPagesLeft += pages; }

 private:
  PDEVICE_OBJECT fPhysicalDevice;
  LONG fDma64;
  ULONG fPagesReserved = 0;
  ULONG fPagesLeft = 0;
  PDMA_ADAPTER fAdapter = nullptr;
};

class DMACommonBuffer : public PoolObject {
 public:
  DMACommonBuffer(DMAAdapter* adapter, ULONG pages);
  ~DMACommonBuffer();
  DMACommonBuffer(const DMACommonBuffer&) = delete;
  DMACommonBuffer& operator=(const DMACommonBuffer&) = delete;

  PVOID VirtualAddress() const { return fVirtual; }
  ULONGLONG PhysicalAddress() const { return fPhysical; }
  ULONG Bytes() const { return fPages * PAGE_SIZE; }

 private:
  void Free();

  DMAAdapter* fAdapter;
  ULONGLONG fPhysical = 0;
  PVOID fVirtual = nullptr;
  ULONG fPages = 0;
};

// One small host buffer with a DMA adapter of its own, limited to 32-bit addresses.
class HostRingBuffer {
 public:
  HostRingBuffer() = default;
  ~HostRingBuffer() { Free(); }
  HostRingBuffer(const HostRingBuffer&) = delete;
  HostRingBuffer& operator=(const HostRingBuffer&) = delete;

  bool Allocate(PDEVICE_OBJECT physicalDevice, ULONG bytes);
  void Free();
  UCHAR* Virtual() const { return fBuffer ? static_cast<UCHAR*>(fBuffer->VirtualAddress()) : nullptr; }
  ULONG PhysicalLow() const { return fBuffer ? static_cast<ULONG>(fBuffer->PhysicalAddress()) : 0; }

 private:
  DMAAdapter* fAdapter = nullptr;
  DMACommonBuffer* fBuffer = nullptr;
};
