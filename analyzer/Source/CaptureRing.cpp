#include "analyzer/Source/CaptureRing.h"

#include <algorithm>
#include <cstring>

namespace {

// One int32 sample as a float of full scale 1.0, rounded from double.
constexpr double kSampleScale = 1.0 / 2147483648.0;

void Convert(const std::int32_t* from, float* to, std::int32_t frames) {
  for (std::int32_t i = 0; i < frames; ++i) to[i] = static_cast<float>(from[i] * kSampleScale);
}

}  // namespace

CaptureRing::CaptureRing()
    : left_(std::make_unique<std::int32_t[]>(kFrames)), right_(std::make_unique<std::int32_t[]>(kFrames)) {}

void CaptureRing::CopyIn(std::int32_t* ring, const std::int32_t* source, std::int32_t at, std::int32_t frames) {
  const std::int32_t first = std::min(frames, kFrames - at);
  if (source) {
    std::memcpy(ring + at, source, first * sizeof(std::int32_t));
    std::memcpy(ring, source + first, (frames - first) * sizeof(std::int32_t));
  } else {
    std::memset(ring + at, 0, first * sizeof(std::int32_t));
    std::memset(ring, 0, (frames - first) * sizeof(std::int32_t));
  }
}

bool CaptureRing::Write(const std::int32_t* left, const std::int32_t* right, std::int32_t frames,
                        std::int64_t lostBefore) {
  const std::int32_t write = write_.load(std::memory_order_relaxed);
  const std::int32_t read = read_.load(std::memory_order_acquire);
  if (lostBefore > 0) {
    unmarked_ += lostBefore;
    lost_.fetch_add(lostBefore, std::memory_order_relaxed);
  }
  if (frames <= 0) return true;
  if (Distance(read, write) + frames >= kFrames) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    unmarked_ += frames;
    lost_.fetch_add(frames, std::memory_order_relaxed);
    return false;
  }
  const std::uint32_t marks = marksWritten_.load(std::memory_order_relaxed);
  // A full table keeps the loss for a later mark: late, but never dropped.
  if (unmarked_ > 0 && marks - marksRead_.load(std::memory_order_acquire) < kMarks) {
    marks_[marks % kMarks] = Mark{write, unmarked_};
    unmarked_ = 0;
    marksWritten_.store(marks + 1, std::memory_order_release);
  }
  CopyIn(left_.get(), left, write, frames);
  CopyIn(right_.get(), right, write, frames);
  write_.exchange((write + frames) % kFrames, std::memory_order_acq_rel);
  return true;
}

std::int32_t CaptureRing::Pending() const {
  return Distance(read_.load(std::memory_order_relaxed), write_.load(std::memory_order_acquire));
}

std::span<const CaptureRing::Gap> CaptureRing::Read(float* left, float* right, std::int32_t frames,
                                                    std::span<Gap> gaps) {
  const std::int32_t read = read_.load(std::memory_order_relaxed);
  frames = std::clamp(frames, 0, Pending());
  std::size_t found = 0;
  // The marks of these frames were published before them.
  std::uint32_t next = marksRead_.load(std::memory_order_relaxed);
  const std::uint32_t written = marksWritten_.load(std::memory_order_acquire);
  for (; next != written; ++next) {
    const Mark& mark = marks_[next % kMarks];
    const std::int32_t offset = Distance(read, mark.index);
    if (offset >= frames) break;
    if (found < gaps.size()) {
      gaps[found++] = Gap{offset, mark.frames};
    } else if (found > 0) {
      gaps[found - 1].frames += mark.frames;
    }
  }
  marksRead_.store(next, std::memory_order_release);
  const std::int32_t first = std::min(frames, kFrames - read);
  Convert(left_.get() + read, left, first);
  Convert(right_.get() + read, right, first);
  Convert(left_.get(), left + first, frames - first);
  Convert(right_.get(), right + first, frames - first);
  read_.exchange((read + frames) % kFrames, std::memory_order_acq_rel);
  return gaps.first(found);
}

void CaptureRing::Discard() {
  unmarked_ = 0;
  marksRead_.store(marksWritten_.load(std::memory_order_acquire), std::memory_order_release);
  read_.exchange(write_.load(std::memory_order_acquire), std::memory_order_acq_rel);
}
