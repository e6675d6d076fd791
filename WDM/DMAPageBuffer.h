#pragma once
// Non-paged pool memory with a memory descriptor list, to be mapped for DMA.

#include "WDM/PoolAllocation.h"
#include "platform/kernel/UserMemory.h"

inline constexpr ULONG kDMAPageBufferTag = MakePoolTag('f', 'B', 'P', 'N');

class DMAPageBuffer : public PoolObject {
 public:
  explicit DMAPageBuffer(ULONG size);
  ~DMAPageBuffer();
  DMAPageBuffer(const DMAPageBuffer&) = delete;
  DMAPageBuffer& operator=(const DMAPageBuffer&) = delete;

  // Null when the memory or its list could not be had.
  PVOID VirtualAddress() const { return fMdl ? fVirtual : nullptr; }
  PMDL Mdl() const { return fMdl; }
  ULONG Size() const { return fSize; }

 private:
  PVOID fAllocation = nullptr;
  PVOID fVirtual = nullptr;
  PMDL fMdl = nullptr;
  ULONG fSize = 0;
};

// Pages the range [offset, offset + length) of a buffer spans.
constexpr ULONG PagesSpanned(ULONG_PTR start, ULONG length) {
  return length / 4096 + static_cast<ULONG>(((length % 4096) + (start % 4096) + 4095) / 4096);
}
