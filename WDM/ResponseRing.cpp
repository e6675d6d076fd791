/*
 * Finds new responses by comparing each slot's first byte, its token, with the one last seen
 * there. ScanNew raises pending_, while TakeNext and FindToken lower it, so callers must keep
 * these from overlapping.
 */
#include "WDM/ResponseRing.h"

#include <atomic>
#include <cstring>

namespace {

// Acquire order keeps later reads of the slot from moving ahead of its token.
UCHAR TokenOf(const UCHAR* slot) { return std::atomic_ref<const UCHAR>(*slot).load(std::memory_order_acquire); }

}  // namespace

void ResponseRing::Reset(UCHAR* ring) {
  ring_ = ring;
  writePosition_ = 0;
  readPosition_ = 0;
  pending_ = 0;
  for (LONG& seen : lastSeen_) seen = 0;
  if (ring_) std::memset(ring_, 0, kResponseSlots * kResponseSlotBytes);
}

bool ResponseRing::ScanNew() {
  if (!ring_) return false;
  bool found = false;
  // Each slot is new once per token change, so one pass never counts a slot twice.
  for (LONG i = 0; i < kResponseSlots; ++i) {
    UCHAR token = TokenOf(Slot(writePosition_));
    if (token == lastSeen_[writePosition_]) break;
    lastSeen_[writePosition_] = token;
    ++pending_;
    writePosition_ = (writePosition_ + 1) % kResponseSlots;
    found = true;
  }
  return found;
}

LONG ResponseRing::TakeNext(LONG* skipped) {
  *skipped = 0;
  if (pending_ <= 0) return -1;
  // With 11 pending, the oldest 3 were overwritten, so reading resumes 3 slots on.
  if (pending_ > kResponseSlots) {
    *skipped = pending_ - kResponseSlots;
    readPosition_ = (readPosition_ + *skipped) % kResponseSlots;
    pending_ = kResponseSlots;
  }
  --pending_;
  LONG slot = readPosition_;
  readPosition_ = (readPosition_ + 1) % kResponseSlots;
  return slot;
}

LONG ResponseRing::FindToken(UCHAR token) {
  for (LONG i = 0; i < kResponseSlots; ++i) {
    if (TokenOf(Slot(i)) == token) {
      LONG after = (i + 1) % kResponseSlots;
      // Slots passed over by the jump are no longer pending.
      LONG passed = (after - readPosition_ + kResponseSlots) % kResponseSlots;
      // Reading at 6 and finding the token in slot 1 passes 4 slots: 6, 7, 0 and 1.
      pending_ = pending_ > passed ? pending_ - passed : 0;
      readPosition_ = after;
      return i;
    }
  }
  return -1;
}
