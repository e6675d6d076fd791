#pragma once
// The two-channel ring between a driver's callback thread (the one writer of
// the frames and of the write index) and the GUI thread (the one reader and
// writer of the read index). No lock: each index is published by an atomic
// exchange after the frames it covers. A period that does not fit beside the
// frames still pending is dropped whole and counted, so the writer never
// overwrites frames the reader has not taken.

#include <atomic>
#include <cstdint>
#include <memory>

class CaptureRing {
 public:
  static constexpr std::int32_t kFrames = 32768;

  CaptureRing();

  // Driver thread. Copies one period; a missing channel is written as
  // silence. False, with nothing written, when the period does not fit.
  bool Write(const std::int32_t* left, const std::int32_t* right, std::int32_t frames);

  // GUI thread: frames written and not yet read.
  std::int32_t Pending() const;
  // GUI thread: converts the next `frames` pending frames to float (full
  // scale 1.0) into the two arrays from position 0, then frees them.
  void Read(float* left, float* right, std::int32_t frames);
  // GUI thread: drops every pending frame.
  void Discard();

  std::int32_t WriteIndex() const { return write_.load(std::memory_order_acquire); }
  // Periods dropped because the reader was too far behind.
  std::uint32_t DroppedPeriods() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  static std::int32_t Distance(std::int32_t from, std::int32_t to) { return (to - from + kFrames) % kFrames; }
  static void CopyIn(std::int32_t* ring, const std::int32_t* source, std::int32_t at, std::int32_t frames);

  std::unique_ptr<std::int32_t[]> left_;
  std::unique_ptr<std::int32_t[]> right_;
  std::atomic<std::int32_t> write_{0};
  std::atomic<std::int32_t> read_{0};
  std::atomic<std::uint32_t> dropped_{0};
};
