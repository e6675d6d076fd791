#pragma once
// The two-channel ring between a driver's callback thread (the one writer of
// the frames, of the gap marks and of their indexes) and the GUI thread (the
// one reader). No lock: each index is published by an atomic exchange after
// what it covers. A period that does not fit beside the frames still pending
// is dropped whole and counted, so the writer never overwrites frames the
// reader has not taken. Every loss, dropped here or never handed over by the
// driver, leaves a mark where the next period written begins, so the reader
// knows where in what it takes audio is missing and how much.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

class CaptureRing {
 public:
  static constexpr std::int32_t kFrames = 32768;

  // Frames lost in front of frame `offset` of what a Read took.
  struct Gap {
    std::int32_t offset = 0;
    std::int64_t frames = 0;
    bool operator==(const Gap&) const = default;
  };

  CaptureRing();

  // Driver thread. Copies one period, which `lostBefore` frames the driver
  // never handed over come before; a missing channel is written as silence.
  // False, with nothing written and the period counted lost, when it does not fit.
  bool Write(const std::int32_t* left, const std::int32_t* right, std::int32_t frames, std::int64_t lostBefore = 0);

  // GUI thread: frames written and not yet read.
  std::int32_t Pending() const;
  // GUI thread: converts the next `frames` pending frames to float (full
  // scale 1.0) into the two arrays from position 0, then frees them. Answers
  // the losses in front of them into `gaps`, in order (any past its size add
  // to the last one it holds).
  std::span<const Gap> Read(float* left, float* right, std::int32_t frames, std::span<Gap> gaps);
  // GUI thread, while no driver writes: drops every pending frame and mark.
  void Discard();

  std::int32_t WriteIndex() const { return write_.load(std::memory_order_acquire); }
  // Periods dropped because the reader was too far behind.
  std::uint32_t DroppedPeriods() const { return dropped_.load(std::memory_order_relaxed); }
  // Frames lost in all, dropped here or never handed over.
  std::int64_t LostFrames() const { return lost_.load(std::memory_order_relaxed); }

 private:
  struct Mark {
    std::int32_t index = 0;  // of the first frame after the loss
    std::int64_t frames = 0;
  };
  // Far more than a drain ever finds: a loss needs a period written after it.
  static constexpr std::uint32_t kMarks = 256;

  static std::int32_t Distance(std::int32_t from, std::int32_t to) { return (to - from + kFrames) % kFrames; }
  static void CopyIn(std::int32_t* ring, const std::int32_t* source, std::int32_t at, std::int32_t frames);

  std::unique_ptr<std::int32_t[]> left_;
  std::unique_ptr<std::int32_t[]> right_;
  std::atomic<std::int32_t> write_{0};
  std::atomic<std::int32_t> read_{0};
  std::atomic<std::uint32_t> dropped_{0};
  std::atomic<std::int64_t> lost_{0};
  std::array<Mark, kMarks> marks_{};
  // Marks written and read, counted without end; written only by their own thread.
  std::atomic<std::uint32_t> marksWritten_{0};
  std::atomic<std::uint32_t> marksRead_{0};
  // The writer's: frames lost that no mark holds yet.
  std::int64_t unmarked_ = 0;
};
