/*
 * Carries int32 samples from a driver thread to a reading thread through two parallel arrays,
 * converting them to float on the way out. Write stores marks and samples first and publishes the
 * write index last; Read loads that index, walks frames and marks in step, then publishes how far
 * it got in both. Lost frames travel as counts: they gather in unmarked_, move into a mark, become
 * silenceOwed_ when a read reaches the mark, and leave as zeros.
 */
#include "analyzer/Source/CaptureRing.h"

#include <algorithm>
#include <cstring>

namespace {

// One int32 sample as a float of full scale 1.0, rounded from double.
constexpr double kSampleScale = 1.0 / 2147483648.0;

// 1073741824 becomes 0.5 and the lowest int32 exactly -1.0.
void Convert(const std::int32_t* from, float* to, std::int32_t frames) {
  for (std::int32_t i = 0; i < frames; ++i) to[i] = static_cast<float>(from[i] * kSampleScale);
}

}  // namespace

CaptureRing::CaptureRing(std::int32_t frames)
    : frames_(frames),
      left_(std::make_unique<std::int32_t[]>(frames)),
      right_(std::make_unique<std::int32_t[]>(frames)) {}

// Splits the copy at the end of the ring: in a ring of 1000, 300 frames at 900 put 100 at the end
// and 200 at the start. Without a wrap the second size is 0.
void CaptureRing::CopyIn(std::int32_t* ring, const std::int32_t* source, std::int32_t at, std::int32_t frames) const {
  const std::int32_t first = std::min(frames, frames_ - at);
  if (source) {
    std::memcpy(ring + at, source, first * sizeof(std::int32_t));
    std::memcpy(ring, source + first, (frames - first) * sizeof(std::int32_t));
  } else {
    std::memset(ring + at, 0, first * sizeof(std::int32_t));
    std::memset(ring, 0, (frames - first) * sizeof(std::int32_t));
  }
}

bool CaptureRing::Write(const std::int32_t* left, const std::int32_t* right, std::int32_t frames,
                        std::int64_t lostBefore, std::uint32_t rate) {
  const std::int32_t write = write_.load(std::memory_order_relaxed);
  const std::int32_t read = read_.load(std::memory_order_acquire);
  if (lostBefore > 0) {
    unmarked_ += lostBefore;
    lost_.fetch_add(lostBefore, std::memory_order_relaxed);
  }
  // The loss is already added above, so a call without frames still leaves it for a later mark.
  if (frames <= 0) return true;
  // One frame stays free, because equal indexes mean an empty ring: with 900 of 1000 pending, 99
  // more frames fit and 100 do not.
  if (Distance(read, write) + frames >= frames_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    unmarked_ += frames;
    lost_.fetch_add(frames, std::memory_order_relaxed);
    return false;
  }
  const std::uint32_t marks = marksWritten_.load(std::memory_order_relaxed);
  // The unsigned difference stays right when the counters wrap, and kMarks, a power of two, keeps
  // the table position in step too.
  const bool tableFull = marks - marksRead_.load(std::memory_order_acquire) >= kMarks;
  const bool newRate = rate != 0 && rate != writtenRate_;
  // Frames at a new rate read as of the rate before would say a false rate:
  // without room for their mark they are dropped.
  if (newRate && tableFull) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    unmarked_ += frames;
    lost_.fetch_add(frames, std::memory_order_relaxed);
    return false;
  }
  // A full table keeps the loss for a later mark: late, but never dropped.
  if ((unmarked_ > 0 || newRate) && !tableFull) {
    // The mark points at the first frame about to be copied. It is published before write_, so a
    // reader that sees those frames also finds their mark.
    marks_[marks % kMarks] = Mark{write, unmarked_, newRate ? rate : 0};
    unmarked_ = 0;
    if (newRate) writtenRate_ = rate;
    marksWritten_.store(marks + 1, std::memory_order_release);
  }
  CopyIn(left_.get(), left, write, frames);
  CopyIn(right_.get(), right, write, frames);
  write_.exchange((write + frames) % frames_, std::memory_order_acq_rel);
  return true;
}

// Caps each loss as Read does: 500 frames in the ring and a mark of 200000 lost give 131572.
std::int64_t CaptureRing::Pending() const {
  const std::int32_t write = write_.load(std::memory_order_acquire);
  std::int64_t pending = Distance(read_.load(std::memory_order_relaxed), write) + silenceOwed_;
  const std::uint32_t written = marksWritten_.load(std::memory_order_acquire);
  for (std::uint32_t next = marksRead_.load(std::memory_order_relaxed); next != written; ++next) {
    pending += std::min(marks_[next % kMarks].frames, kLongestSilence);
  }
  return pending;
}

// With read at 100, write at 400 and the next mark at 250 this gives 150; with no mark left, 300.
std::int32_t CaptureRing::FramesBeforeNextMark(std::int32_t read, std::int32_t write, std::uint32_t next,
                                               std::uint32_t written) const {
  const std::int32_t frames = Distance(read, write);
  return next == written ? frames : std::min(frames, Distance(read, marks_[next % kMarks].index));
}

void CaptureRing::ConvertOut(std::int32_t read, float* left, float* right, std::int32_t frames) const {
  const std::int32_t first = std::min(frames, frames_ - read);
  Convert(left_.get() + read, left, first);
  Convert(right_.get() + read, right, first);
  Convert(left_.get(), left + first, frames - first);
  Convert(right_.get(), right + first, frames - first);
}

CaptureRing::Taken CaptureRing::Read(float* left, float* right, std::int32_t capacity, std::span<Gap> gaps) {
  std::int32_t read = read_.load(std::memory_order_relaxed);
  // The marks of the frames up to this index were published before it.
  const std::int32_t write = write_.load(std::memory_order_acquire);
  std::uint32_t next = marksRead_.load(std::memory_order_relaxed);
  const std::uint32_t written = marksWritten_.load(std::memory_order_acquire);
  Taken taken;
  std::size_t found = 0;
  // Silence that starts where the last gap ends lengthens it instead of taking an entry. With an
  // empty span the silence is still read, but noted nowhere.
  const auto noteSilence = [&](std::int64_t frames) {
    if (found > 0 && gaps[found - 1].offset + gaps[found - 1].frames == taken.frames) {
      gaps[found - 1].frames += frames;
    } else if (found < gaps.size()) {
      gaps[found++] = Gap{taken.frames, frames};
    } else if (found > 0) {
      gaps[found - 1].frames += frames;
    }
  };
  while (taken.frames < capacity) {
    if (silenceOwed_ == 0 && next != written && marks_[next % kMarks].index == read) {
      const Mark& mark = marks_[next % kMarks];
      // What comes at another rate is another read's.
      if (mark.rate != 0 && mark.rate != readRate_) {
        // next is not advanced, so the following Read meets this mark with nothing taken yet and
        // adopts its rate.
        if (taken.frames > 0) break;
        readRate_ = mark.rate;
      }
      silenceOwed_ = std::min(mark.frames, kLongestSilence);
      // A loss of 200000 frames owes 131072 of silence; the other 68928 count as read at once.
      lostRead_.fetch_add(mark.frames - silenceOwed_, std::memory_order_relaxed);
      ++next;
    }
    if (silenceOwed_ > 0) {
      const auto frames = static_cast<std::int32_t>(std::min<std::int64_t>(silenceOwed_, capacity - taken.frames));
      std::fill_n(left + taken.frames, frames, 0.0f);
      std::fill_n(right + taken.frames, frames, 0.0f);
      noteSilence(frames);
      lostRead_.fetch_add(frames, std::memory_order_relaxed);
      taken.frames += frames;
      silenceOwed_ -= frames;
      continue;
    }
    const std::int32_t frames = std::min(FramesBeforeNextMark(read, write, next, written), capacity - taken.frames);
    // A mark at this position was taken above, so zero means that the loaded write index is
    // reached.
    if (frames == 0) break;
    ConvertOut(read, left + taken.frames, right + taken.frames, frames);
    read = (read + frames) % frames_;
    taken.frames += frames;
  }
  // Published only after the last use of marks and samples, since Write may reuse their places
  // from here on.
  marksRead_.store(next, std::memory_order_release);
  read_.exchange(read, std::memory_order_acq_rel);
  taken.gaps = gaps.first(found);
  taken.rate = readRate_;
  return taken;
}

// Resets unmarked_, which belongs to the writer, hence the need for a stopped driver. The read
// rate is taken from writtenRate_ because the marks skipped here may have held the change to it.
void CaptureRing::Discard() {
  unmarked_ = 0;
  silenceOwed_ = 0;
  readRate_ = writtenRate_;
  marksRead_.store(marksWritten_.load(std::memory_order_acquire), std::memory_order_release);
  read_.exchange(write_.load(std::memory_order_acquire), std::memory_order_acq_rel);
}
