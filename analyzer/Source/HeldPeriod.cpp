/*
 * Keeps one captured period until MoveTo writes it or Drop counts it as lost; both clear held_
 * first, so a period is used once.
 */
#include "analyzer/Source/HeldPeriod.h"

#include <algorithm>
#include <utility>

namespace {

// Reads as many samples as Prepare made room for, so the source must hold that many.
void CopyChannel(std::vector<std::int32_t>& to, const std::int32_t* from) {
  if (from) {
    std::copy_n(from, to.size(), to.begin());
  } else {
    std::fill(to.begin(), to.end(), 0);
  }
}

}  // namespace

void HeldPeriod::Prepare(std::int32_t frames) {
  left_.assign(static_cast<std::size_t>(std::max(frames, 0)), 0);
  right_.assign(left_.size(), 0);
  held_ = false;
}

void HeldPeriod::Hold(const std::int32_t* left, const std::int32_t* right, std::int64_t lostBefore, std::uint32_t rate,
                      platform::Ticks time) {
  CopyChannel(left_, left);
  CopyChannel(right_, right);
  held_ = true;
  lostBefore_ = lostBefore;
  rate_ = rate;
  time_ = time;
}

platform::Ticks HeldPeriod::MoveTo(CaptureRing& ring) {
  if (!std::exchange(held_, false)) return 0;
  const bool written =
      ring.Write(left_.data(), right_.data(), static_cast<std::int32_t>(left_.size()), lostBefore_, rate_);
  return written ? time_ : 0;
}

std::int64_t HeldPeriod::Drop() {
  if (!std::exchange(held_, false)) return 0;
  // With 256 frames held and 512 lost before them, the result is 768.
  return lostBefore_ + static_cast<std::int64_t>(left_.size());
}
