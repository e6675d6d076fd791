#pragma once
// Book-keeping of the 8-slot response ring the device writes: the service
// routine counts slots whose token changed, the response worker takes them in
// order. When the device wrote more than 8 before the worker ran, only the
// overwritten oldest are skipped; what is still in the ring is handled.

#include "platform/base/WindowsTypes.h"

inline constexpr LONG kResponseSlots = 8;
inline constexpr ULONG kResponseSlotBytes = 4096;

class ResponseRing {
 public:
  // The ring's memory (8 slots of 4096 bytes), cleared, with nothing pending.
  void Reset(UCHAR* ring);
  // Service routine: counts the new slots; true when there were any.
  bool ScanNew();
  // Worker: the next slot to handle, or -1. `skipped` gets the slots lost to an overrun.
  LONG TakeNext(LONG* skipped);
  // Worker, after a token mismatch: the slot carrying `token`, or -1; the read position moves behind it.
  LONG FindToken(UCHAR token);
  const UCHAR* Slot(LONG index) const { return ring_ + index * kResponseSlotBytes; }

 private:
  UCHAR* ring_ = nullptr;
  LONG writePosition_ = 0;
  LONG readPosition_ = 0;
  LONG lastSeen_[kResponseSlots] = {};
  LONG pending_ = 0;
};
