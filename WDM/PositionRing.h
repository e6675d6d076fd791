#pragma once
// The audio position ring the device writes, one entry per audio interrupt,
// and the history of the last 32 interrupts the service routine saw in it:
// the device's time stamp and the performance counter of each. The PCI
// Express engine predicts the device's progress from that history.

#include <atomic>
#include <cstddef>

#include "platform/base/WindowsTypes.h"

inline constexpr LONG kPositionEntries = 8;
inline constexpr LONG kTimeStampHistoryLength = 32;

// One entry of the ring: a sequence byte that changes with every new entry,
// and the device's time stamp of the interrupt (ns, wrapping).
struct AudioPositionEntry {
  UCHAR sequence;
  UCHAR unused[7];
  ULONG deviceTime;
  ULONG unused2;
};
static_assert(sizeof(AudioPositionEntry) == 16);
static_assert(offsetof(AudioPositionEntry, deviceTime) == 8);

inline constexpr ULONG kPositionRingBytes = kPositionEntries * sizeof(AudioPositionEntry);

// Written by the service routine while the engine reads it: each pair is
// stored before `newest` names it.
struct ThunderboltTimeStamps {
  std::atomic<ULONG> deviceTimes[kTimeStampHistoryLength];
  std::atomic<LONGLONG> hostTimes[kTimeStampHistoryLength];
  std::atomic<LONG> newest;
};

class PositionRing {
 public:
  // The ring's memory, cleared, with nothing seen.
  void Reset(UCHAR* ring);
  // Before audio DMA starts: the ring as after Reset and an empty history.
  void Restart();
  // Service routine: records every new entry with `now`, oldest first; the
  // number of entries the device wrote since the last scan, counted by their
  // sequence, so the count holds even when the device went round the ring
  // more than once before the routine ran.
  LONG Scan(LONGLONG now);
  const ThunderboltTimeStamps& History() const { return history_; }

 private:
  const AudioPositionEntry* Entry(LONG index) const {
    return reinterpret_cast<const AudioPositionEntry*>(ring_) + index;
  }

  // How many entries the device wrote from the last one taken to the one
  // carrying `sequence`; 0 for entries taken before and for cleared ones.
  ULONG EntriesAhead(UCHAR sequence) const;

  UCHAR* ring_ = nullptr;
  UCHAR lastSequence_ = 0;  // of the newest entry taken; the device starts each run at 1
  ThunderboltTimeStamps history_{};
};
