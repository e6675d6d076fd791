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

void CaptureProbe::EndStretch(Input& input) {
  if (input.crossings > 1) {
    input.cycles += input.crossings - 1;
    input.span += input.lastCrossing - input.firstCrossing;
  }
  input.firstCrossing = input.lastCrossing = -1;
  input.crossings = 0;
}

void CaptureProbe::ProcessChunk(float* const* channels, std::int32_t frames, std::int32_t offset, std::uint8_t*) {
  if (!recordPath_.empty() && !recording_ && listener_) {
    recording_ = CaptureRecording::Create(recordPath_, listener_->SampleRate());
    if (!recording_) StopRecording("could not be made");
  }
  if (recording_ && !recording_->Write(channels[0] + offset, channels[1] + offset, frames)) {
    StopRecording("was cut short: the file took no more");
  }
  if (offset == 0 && listener_) {
    oldestDelay_ = std::max(oldestDelay_, listener_->OldestPeriodDelay());
    newestDelay_ = std::max(newestDelay_, listener_->NewestPeriodDelay());
    blockDelays_.push_back({listener_->OldestPeriodDelay(), listener_->NewestPeriodDelay()});
  }
  // The chunk in stretches of audio and of silence for lost frames.
  const std::int32_t end = offset + frames;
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
  const std::int64_t rate = listener_ && listener_->SampleRate() > 0 ? listener_->SampleRate() : 48000;
  if (framesInSecond_ >= rate) Report();
}

void CaptureProbe::StopRecording(const char* why) {
  std::fprintf(stderr, "QuvoSonoptic: the capture recording %s %s\n", recordPath_.c_str(), why);
  recording_.reset();
  recordPath_.clear();
}

void CaptureProbe::Report() {
  for (Input& input : inputs_) EndStretch(input);
  if (file_) WriteLine();
  for (Input& input : inputs_) input = Input{0, input.previous};
  blockDelays_.clear();
  framesInSecond_ = 0;
  oldestDelay_ = newestDelay_ = 0;
}

void CaptureProbe::WriteLine() {
  const double rate = listener_ && listener_->SampleRate() > 0 ? listener_->SampleRate() : 48000.0;
  std::fprintf(file_, "second %lld frames %lld lost %lld", static_cast<long long>(++second_),
               static_cast<long long>(framesTotal_), static_cast<long long>(listener_ ? listener_->LostFrames() : 0));
  for (const Input& input : inputs_) {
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
  std::fflush(file_);
}
