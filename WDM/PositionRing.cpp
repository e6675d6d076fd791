#include "WDM/PositionRing.h"

#include <cstring>

namespace {

// The device writes the ring while the service routine reads it.
template <typename T>
T ReadDeviceWord(const T& word) {
  return std::atomic_ref(const_cast<T&>(word)).load(std::memory_order_acquire);
}

// Sequences run 1 to 255 and on from 1 (0 marks a cleared entry), so they
// count modulo 255.
constexpr ULONG kSequenceValues = 255;

}  // namespace

void PositionRing::Reset(UCHAR* ring) {
  ring_ = ring;
  Restart();
}

void PositionRing::Restart() {
  lastSequence_ = 0;
  if (ring_) std::memset(ring_, 0, kPositionRingBytes);
  for (LONG i = 0; i < kTimeStampHistoryLength; ++i) {
    history_.deviceTimes[i] = 0;
    history_.hostTimes[i] = 0;
  }
  history_.newest = 0;
}

// The 7 entries before the last one taken lie just under a whole round of
// sequences behind it.
ULONG PositionRing::EntriesAhead(UCHAR sequence) const {
  if (sequence == 0) return 0;
  const ULONG ahead = (ULONG(sequence) + kSequenceValues - lastSequence_) % kSequenceValues;
  return ahead <= kSequenceValues - kPositionEntries ? ahead : 0;
}

LONG PositionRing::Scan(LONGLONG now) {
  if (!ring_) return 0;
  ULONG ahead[kPositionEntries];
  LONG newest = -1;
  for (LONG i = 0; i < kPositionEntries; ++i) {
    ahead[i] = EntriesAhead(ReadDeviceWord(Entry(i)->sequence));
    if (ahead[i] > 0 && (newest < 0 || ahead[i] > ahead[newest])) newest = i;
  }
  if (newest < 0) return 0;
  // The device writes round the ring, so the entries after the newest are the oldest.
  for (LONG k = 1; k <= kPositionEntries; ++k) {
    const LONG i = (newest + k) % kPositionEntries;
    if (ahead[i] == 0) continue;
    LONG next = (history_.newest.load() + 1) % kTimeStampHistoryLength;
    history_.hostTimes[next].exchange(now);
    history_.deviceTimes[next].exchange(ReadDeviceWord(Entry(i)->deviceTime));
    history_.newest.exchange(next);
  }
  lastSequence_ = static_cast<UCHAR>((lastSequence_ + ahead[newest] - 1) % kSequenceValues + 1);
  return static_cast<LONG>(ahead[newest]);
}
