#pragma once
// Walks a scatter-gather list forward: where a byte offset of the mapped range
// lies physically, and how many bytes stay contiguous from there.

#include "platform/pci/Dma.h"

class ScatterGatherCursor {
 public:
  explicit ScatterGatherCursor(const SCATTER_GATHER_LIST* list) : list_(list) {}

  // 0 (and contiguous 0) when the list is missing, the offset lies behind the
  // cursor, or beyond the end of the list.
  ULONGLONG Locate(ULONG offset, ULONG* contiguous);

 private:
  const SCATTER_GATHER_LIST* list_;
  ULONG index_ = 0;
  ULONG elementStart_ = 0;
};
