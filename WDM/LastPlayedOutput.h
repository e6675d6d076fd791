#pragma once
// The output a client's last period played, kept so that a period whose
// output the program did not write in time plays it again: the audio then
// breaks once, where it repeats.

#include <cstdint>

#include "WDM/PoolAllocation.h"

class LastPlayedOutput {
 public:
  // Outside the period path, before a run: room for `channels` of `frames`
  // each, none kept yet. False, with no room, where the pool had none.
  bool Prepare(ULONG channels, ULONG frames);
  bool Holds() const { return holds_; }
  // Keeps `frames` samples of `channel` as the last period's.
  void Keep(ULONG channel, const std::int32_t* samples);
  // Once every channel of a period is kept.
  void Kept() { holds_ = true; }
  const std::int32_t* Channel(ULONG channel) const { return samples_.data() + std::size_t(channel) * frames_; }

 private:
  PoolVector<std::int32_t> samples_;
  ULONG frames_ = 0;
  bool holds_ = false;
};
