#include "WDM/PositionRing.h"

#include <cstring>

namespace {

// The device writes the ring while the service routine reads it.
template <typename T>
T ReadDeviceWord(const T& word) {
  return std::atomic_ref(const_cast<T&>(word)).load(std::memory_order_acquire);
}

}  // namespace

void PositionRing::Reset(UCHAR* ring) {
  ring_ = ring;
  Restart();
}

void PositionRing::Restart() {
  readIndex_ = 0;
  std::memset(seen_, 0, sizeof seen_);
  if (ring_) std::memset(ring_, 0, kPositionRingBytes);
  for (LONG i = 0; i < kTimeStampHistoryLength; ++i) {
    history_.deviceTimes[i] = 0;
    history_.hostTimes[i] = 0;
  }
  history_.newest = 0;
}

LONG PositionRing::Scan(LONGLONG now) {
  if (!ring_) return 0;
  LONG found = 0;
  // Each entry is new once per sequence change, so one pass never counts an entry twice.
  for (LONG i = 0; i < kPositionEntries; ++i) {
    const AudioPositionEntry* entry = Entry(readIndex_);
    UCHAR sequence = ReadDeviceWord(entry->sequence);
    if (sequence == seen_[readIndex_]) break;
    LONG next = (history_.newest.load() + 1) % kTimeStampHistoryLength;
    history_.hostTimes[next].exchange(now);
    history_.deviceTimes[next].exchange(ReadDeviceWord(entry->deviceTime));
    history_.newest.exchange(next);
    seen_[readIndex_] = sequence;
    readIndex_ = (readIndex_ + 1) % kPositionEntries;
    ++found;
  }
  return found;
}
