#pragma once
// The two-channel ring between a driver's callback thread (the one writer of
// the frames, of the loss marks and of their indexes) and the GUI thread (the
// one reader). No lock: each index is published by an atomic exchange after
// what it covers. A period that does not fit beside the frames still pending
// is dropped whole and counted, so the writer never overwrites frames the
// reader has not taken. Every loss, dropped here or never handed over by the
// driver, leaves a mark where the next period written begins, and the reader
// takes it as silence in its place: what it reads keeps the interface's time,
// and it learns where in it audio is missing. So does a change of the rate
// the periods come at: a read ends before it, so what one read takes is at
// one rate.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

class CaptureRing {
 public:
  // The capture's room: 21.8 s at 48 kHz, 5.4 s at 192 kHz. The GUI thread,
  // which alone reads the ring, is held up for seconds when it builds a tool
  // window on a busy machine (the program's start, a change of tool), and
  // audio that came meanwhile waits here rather than being dropped.
  static constexpr std::int32_t kFrames = 1 << 20;
  // The most silence one loss is read as: more than the analysis keeps of
  // the past, so every tool starts afresh after a longer loss, and a loss of
  // any length costs a bounded number of reads.
  static constexpr std::int64_t kLongestSilence = 131072;

  // Silence standing for lost frames at frame `offset` of what a Read took.
  struct Gap {
    std::int32_t offset = 0;
    std::int64_t frames = 0;
    bool operator==(const Gap&) const = default;
  };

  // Room for `frames` frames; a read takes at most one frame fewer.
  explicit CaptureRing(std::int32_t frames = kFrames);

  // Driver thread. Copies one period, which `lostBefore` frames the driver
  // never handed over come before, at `rate` (0: the rate of the period
  // before); a missing channel is written as silence. False, with nothing
  // written and the period counted lost, when it does not fit (or starts a
  // new rate with no room left for its mark).
  bool Write(const std::int32_t* left, const std::int32_t* right, std::int32_t frames, std::int64_t lostBefore = 0,
             std::uint32_t rate = 0);

  // GUI thread: the frames a Read would take now, the silence for losses
  // among them included (the losses in front of the first frame still to
  // come are read once it is written).
  std::int64_t Pending() const;
  // GUI thread: converts what is pending to float (full scale 1.0) into the
  // two arrays from position 0, at most `capacity` frames, each loss as
  // silence in its place; what does not fit stays pending, and so does what
  // comes at another rate than what it took first. Answers where silence
  // stands for lost frames, in order, into `gaps` (any past its size add to
  // the last one it holds), and the rate of what it took.
  struct Taken {
    std::int32_t frames = 0;
    std::span<const Gap> gaps;
    std::uint32_t rate = 0;  // 0 before a period with a rate was written
  };
  Taken Read(float* left, float* right, std::int32_t capacity, std::span<Gap> gaps);
  // GUI thread, while no driver writes: drops every pending frame and mark.
  void Discard();

  std::int32_t WriteIndex() const { return write_.load(std::memory_order_acquire); }
  // Periods dropped because the reader was too far behind.
  std::uint32_t DroppedPeriods() const { return dropped_.load(std::memory_order_relaxed); }
  // Frames lost in all, dropped here or never handed over.
  std::int64_t LostFrames() const { return lost_.load(std::memory_order_relaxed); }
  // Of them, those whose place the reads have reached: the silence read for
  // them, and what a loss held beyond the longest silence. The rest are
  // counted once the silence standing for them is read.
  std::int64_t LostFramesRead() const { return lostRead_.load(std::memory_order_relaxed); }

 private:
  struct Mark {
    std::int32_t index = 0;  // of the first frame after the loss or the change of rate
    std::int64_t frames = 0;
    std::uint32_t rate = 0;  // of the frames from here on; 0: as before
  };
  // Far more than a drain ever finds: a loss needs a period written after it.
  static constexpr std::uint32_t kMarks = 256;

  std::int32_t Distance(std::int32_t from, std::int32_t to) const { return (to - from + frames_) % frames_; }
  void CopyIn(std::int32_t* ring, const std::int32_t* source, std::int32_t at, std::int32_t frames) const;
  // Reader: the ring frames that may be read before the next mark's loss.
  std::int32_t FramesBeforeNextMark(std::int32_t read, std::int32_t write, std::uint32_t next,
                                    std::uint32_t written) const;
  void ConvertOut(std::int32_t read, float* left, float* right, std::int32_t frames) const;

  const std::int32_t frames_;
  std::unique_ptr<std::int32_t[]> left_;
  std::unique_ptr<std::int32_t[]> right_;
  std::atomic<std::int32_t> write_{0};
  std::atomic<std::int32_t> read_{0};
  std::atomic<std::uint32_t> dropped_{0};
  std::atomic<std::int64_t> lost_{0};
  std::atomic<std::int64_t> lostRead_{0};  // written by the reader only
  std::array<Mark, kMarks> marks_{};
  // Marks written and read, counted without end; written only by their own thread.
  std::atomic<std::uint32_t> marksWritten_{0};
  std::atomic<std::uint32_t> marksRead_{0};
  // The writer's: frames lost that no mark holds yet, and the rate of the last period written.
  std::int64_t unmarked_ = 0;
  std::uint32_t writtenRate_ = 0;
  // The reader's: silence of a mark taken that a read had no room for, and
  // the rate of what it reads.
  std::int64_t silenceOwed_ = 0;
  std::uint32_t readRate_ = 0;
};
