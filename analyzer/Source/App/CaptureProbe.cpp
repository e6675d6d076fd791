/*
 * Measures the captured blocks chunk by chunk. ProcessChunk first passes the frames to Record,
 * then cuts the chunk at the listener's gaps and has Take gather each input's peak and rising zero
 * crossings. Once the frames counted reach the block rate, Report closes both inputs' stretches,
 * has the line written and clears the second's sums, while the total of frames received runs on. A
 * recording that fails ends by itself and the measuring continues.
 */
#include "analyzer/Source/App/CaptureProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analyzer/Source/StreamListener.h"

std::unique_ptr<CaptureProbe> CaptureProbe::Create(const std::string& path, const std::string& recordPath,
                                                   StreamListener* listener) {
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
  if (!path.empty() && !file) return nullptr;
  // Refused now rather than at the first block: the file is made then.
  if (!recordPath.empty() && !CaptureRecording::Create(recordPath, 48000)) {
    // No CaptureProbe owns the file yet, so it is closed by hand. The trial recording in the
    // condition was a temporary and is already closed; its 48000 serves the trial alone, since
    // Record makes the file again at the first block's rate.
    if (file) std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<CaptureProbe>(new CaptureProbe(file, recordPath, listener));
}

CaptureProbe::CaptureProbe(std::FILE* file, std::string recordPath, StreamListener* listener)
    : file_(file), recordPath_(std::move(recordPath)), listener_(listener) {
  // A second holds 15 blocks at 1/15 s; room for bursts after a stall.
  blockDelays_.reserve(64);
}

CaptureProbe::~CaptureProbe() {
  if (file_) std::fclose(file_);
}

void CaptureProbe::Take(Input& input, const float* samples, std::int32_t from, std::int32_t to, bool audio) {
  if (!audio) {
    EndStretch(input);
    input.previous = 0;
    return;
  }
  for (std::int32_t i = from; i < to; ++i) {
    const float sample = samples[i];
    input.peak = std::max(input.peak, std::fabs(sample));
    // A rise from -0.25 to 0.75 at frame 100 of the second crosses zero at 99 + 0.25 / 1.0 =
    // 99.25. The divisor is above zero whenever the condition holds.
    if (input.previous < 0.0f && sample >= 0.0f) {
      // The crossing's place between the two frames, in frames of the second.
      const double at = static_cast<double>(framesInSecond_ + i - from) - 1.0 +
                        static_cast<double>(-input.previous) / static_cast<double>(sample - input.previous);
      if (input.firstCrossing < 0) input.firstCrossing = at;
      input.lastCrossing = at;
      ++input.crossings;
    }
    input.previous = sample;
  }
}

// A stretch with n crossings holds n - 1 whole cycles, so a single crossing adds nothing.
// Crossings at 10.5, 58.5 and 106.5 add 2 cycles over 96 frames, which at 48000 Hz reads as 1000
// Hz.
void CaptureProbe::EndStretch(Input& input) {
  if (input.crossings > 1) {
    input.cycles += input.crossings - 1;
    input.span += input.lastCrossing - input.firstCrossing;
  }
  input.firstCrossing = input.lastCrossing = -1;
  input.crossings = 0;
}

void CaptureProbe::Record(float* const* channels, std::int32_t frames, std::int32_t offset, std::uint32_t rate) {
  if (recordPath_.empty()) return;
  // The part at the rate before ends where the new rate begins.
  if (recording_ && recordingRate_ != rate) recording_.reset();
  if (!recording_) {
    std::string path = recordPath_;
    if (recordingParts_ > 0) {
      // The part's number and rate go before the extension. A dot counts as one only after the
      // last slash, so "takes.d/capture" gets its suffix at the end and not inside the folder's
      // name.
      const std::size_t dot = path.find_last_of('.');
      const std::size_t slash = path.find_last_of('/');
      const std::size_t cut =
          dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size();
      path = path.substr(0, cut) + "-" + std::to_string(recordingParts_ + 1) + "-" + std::to_string(rate) + "Hz" +
             path.substr(cut);
    }
    recording_ = CaptureRecording::Create(path, rate);
    if (!recording_) {
      // StopRecording empties recordPath_, so later chunks return at the top of Record instead of
      // trying the file again.
      StopRecording(path, "could not be made");
      return;
    }
    ++recordingParts_;
    recordingRate_ = rate;
  }
  if (!recording_->Write(channels[0] + offset, channels[1] + offset, frames)) {
    StopRecording(recordPath_, "was cut short: the file took no more");
  }
}

void CaptureProbe::ProcessChunk(float* const* channels, std::int32_t frames, std::int32_t offset, std::uint8_t*) {
  const std::uint32_t rate = listener_ && listener_->BlockRate() > 0 ? listener_->BlockRate() : 48000;
  Record(channels, frames, offset, rate);
  // The delays belong to the whole block, so they are read once, at its first chunk; reading them
  // at each chunk would list the same block several times.
  if (offset == 0 && listener_) {
    oldestDelay_ = std::max(oldestDelay_, listener_->OldestPeriodDelay());
    newestDelay_ = std::max(newestDelay_, listener_->NewestPeriodDelay());
    blockDelays_.push_back({listener_->OldestPeriodDelay(), listener_->NewestPeriodDelay()});
  }
  // The chunk in stretches of audio and of silence for lost frames.
  const std::int32_t end = offset + frames;
  // Each pass takes the longest stretch of one kind from `at`. For frames 64 to 128 with a gap of
  // 10 at 100, the passes are 64-100 audio, 100-110 silence and 110-128 audio. The first gap that
  // overlaps the rest decides, so the gaps must come in rising order.
  for (std::int32_t at = offset; at < end;) {
    std::int32_t next = end;
    bool audio = true;
    for (const CaptureRing::Gap& gap : listener_ ? listener_->GapsInBlock() : std::span<const CaptureRing::Gap>()) {
      const std::int64_t gapEnd = gap.offset + gap.frames;
      if (gapEnd <= at || gap.offset >= next) continue;
      audio = gap.offset > at;
      next = static_cast<std::int32_t>(audio ? gap.offset : std::min<std::int64_t>(gapEnd, end));
      break;
    }
    for (std::int32_t side = 0; side < 2; ++side) Take(inputs_[side], channels[side], at, next, audio);
    if (audio) framesTotal_ += next - at;
    framesInSecond_ += next - at;
    at = next;
  }
  // Tested after the whole chunk, so a second can run over by less than one chunk.
  if (framesInSecond_ >= rate) Report();
}

void CaptureProbe::StopRecording(const std::string& path, const char* why) {
  // Printed before the path is cleared, because `path` may be a reference to recordPath_ itself.
  std::fprintf(stderr, "QuvoSonoptic: the capture recording %s %s\n", path.c_str(), why);
  recording_.reset();
  recordPath_.clear();
}

void CaptureProbe::Report() {
  // Only EndStretch moves crossings into cycles and span, so it must run before the line is
  // written and the sums are cleared.
  for (Input& input : inputs_) EndStretch(input);
  if (file_) WriteLine();
  for (Input& input : inputs_) input = Input{0, input.previous};
  blockDelays_.clear();
  framesInSecond_ = 0;
  oldestDelay_ = newestDelay_ = 0;
}

void CaptureProbe::WriteLine() {
  const double rate = listener_ && listener_->BlockRate() > 0 ? listener_->BlockRate() : 48000.0;
  std::fprintf(file_, "second %lld frames %lld lost %lld", static_cast<long long>(++second_),
               static_cast<long long>(framesTotal_),
               static_cast<long long>(listener_ ? listener_->LostFramesHandedOver() : 0));
  for (const Input& input : inputs_) {
    // A peak of 0.5 gives -6.02 dB. Silence has no logarithm, so it is written as -200.
    const double level = input.peak > 0 ? 20.0 * std::log10(input.peak) : -200.0;
    const double frequency = input.span > 0 ? static_cast<double>(input.cycles) * rate / input.span : 0.0;
    std::fprintf(file_, " level %.2f frequency %.2f", level, frequency);
  }
  std::fprintf(file_, " delay_oldest_ms %.2f delay_newest_ms %.2f block_delays_ms", oldestDelay_ * 1000.0,
               newestDelay_ * 1000.0);
  const char* separator = " ";
  for (const BlockDelay& block : blockDelays_) {
    std::fprintf(file_, "%s%.2f/%.2f", separator, block.oldest * 1000.0, block.newest * 1000.0);
    separator = ",";
  }
  std::fprintf(file_, " ring_dropped %u\n", listener_ ? listener_->DroppedPeriods() : 0u);
  // Flushed at each line, so the file can be followed while the program runs.
  std::fflush(file_);
}
