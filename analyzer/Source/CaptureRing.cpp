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

bool CaptureRing::Write(const std::int32_t* left, const std::int32_t* right, std::int32_t frames) {
  const std::int32_t write = write_.load(std::memory_order_relaxed);
  const std::int32_t read = read_.load(std::memory_order_acquire);
  if (frames <= 0) return true;
  if (Distance(read, write) + frames >= kFrames) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  CopyIn(left_.get(), left, write, frames);
  CopyIn(right_.get(), right, write, frames);
  write_.exchange((write + frames) % kFrames, std::memory_order_acq_rel);
  return true;
}

std::int32_t CaptureRing::Pending() const {
  return Distance(read_.load(std::memory_order_relaxed), write_.load(std::memory_order_acquire));
}

void CaptureRing::Read(float* left, float* right, std::int32_t frames) {
  const std::int32_t read = read_.load(std::memory_order_relaxed);
  frames = std::clamp(frames, 0, Pending());
  const std::int32_t first = std::min(frames, kFrames - read);
  Convert(left_.get() + read, left, first);
  Convert(right_.get() + read, right, first);
  Convert(left_.get(), left + first, frames - first);
  Convert(right_.get(), right + first, frames - first);
  read_.exchange((read + frames) % kFrames, std::memory_order_acq_rel);
}

void CaptureRing::Discard() { read_.exchange(write_.load(std::memory_order_acquire), std::memory_order_acq_rel); }
