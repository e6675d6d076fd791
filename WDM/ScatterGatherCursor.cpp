/*
 * Turns byte offsets into physical addresses, carrying an element index and that element's
 * starting offset forward together; an offset before the current element is refused.
 */
#include "WDM/ScatterGatherCursor.h"

#include "WDM/DebugLog.h"

ULONGLONG ScatterGatherCursor::Locate(ULONG offset, ULONG* contiguous) {
  *contiguous = 0;
  if (!list_ || list_->NumberOfElements == 0) {
    QUVO_LOG("ScatterGatherCursor: ScatterGatherList is NULL\n");
    return 0;
  }
  if (offset < elementStart_) {
    QUVO_LOG("ScatterGatherCursor doesn't support going backward: %u < %u\n", offset, elementStart_);
    return 0;
  }
  // With elements of 4096 and 8192 bytes, offset 5000 passes the first and lies 904 bytes into the
  // second, leaving 7288 contiguous.
  while (offset - elementStart_ >= list_->Elements[index_].Length) {
    if (index_ + 1 >= list_->NumberOfElements) {
      QUVO_LOG("Fell off end of ScatterGatherList\n");
      return 0;
    }
    elementStart_ += list_->Elements[index_].Length;
    ++index_;
  }
  const SCATTER_GATHER_ELEMENT& element = list_->Elements[index_];
  ULONG into = offset - elementStart_;
  *contiguous = element.Length - into;
  return static_cast<ULONGLONG>(element.Address.QuadPart) + into;
}
