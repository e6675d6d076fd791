/*
 * Walks a ring the device fills, using two indices: Scan moves the scan index on to the first
 * empty entry, TakeNext empties entries up to it, and equal indices mean nothing waits.
 */
#include "WDM/MidiInputRing.h"

#include <atomic>

ULONG MidiInputRing::Read(LONG index) const {
  return std::atomic_ref(reinterpret_cast<ULONG*>(ring_)[index]).load(std::memory_order_acquire);
}

void MidiInputRing::MarkEmpty(LONG index) {
  std::atomic_ref(reinterpret_cast<ULONG*>(ring_)[index]).store(kMidiEntryEmpty, std::memory_order_release);
}

void MidiInputRing::Clear() {
  deliveryIndex_ = scanIndex_ = -1;
  if (!ring_) return;
  for (LONG i = 0; i < kMidiInputEntries; ++i) MarkEmpty(i);
}

bool MidiInputRing::Scan() {
  if (!ring_) return false;
  if (scanIndex_ == -1) {
    for (LONG i = 0; i < kMidiInputEntries; ++i) {
      if (Read(i) != kMidiEntryEmpty) {
        deliveryIndex_ = scanIndex_ = i;
        break;
      }
    }
    if (scanIndex_ == -1) return false;
  }
  LONG start = scanIndex_;
  while (Read(scanIndex_) != kMidiEntryEmpty) {
    scanIndex_ = (scanIndex_ + 1) % kMidiInputEntries;
    // Equal indices would read as nothing waiting, so a scan that comes full circle empties the
    // ring; at most seven packets can wait.
    if (scanIndex_ == deliveryIndex_) {
      Clear();
      return false;
    }
  }
  // Also true when no new entry came but earlier ones still wait.
  return scanIndex_ != start || deliveryIndex_ != scanIndex_;
}

bool MidiInputRing::TakeNext(ULONG* packet) {
  if (!ring_ || deliveryIndex_ == -1 || deliveryIndex_ == scanIndex_) return false;
  *packet = Read(deliveryIndex_);
  MarkEmpty(deliveryIndex_);
  deliveryIndex_ = (deliveryIndex_ + 1) % kMidiInputEntries;
  return true;
}
