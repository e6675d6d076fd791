/*
 * Keeps the newest output frames in a ring, plus a copy of the last one. Push fills both under the
 * lock, and the readers copy out under the same lock. WriteWav gathers its columns through Channel
 * and interleaves them.
 */
#include "hardware/audio/OutputCapture.h"

#include <algorithm>

#include "hardware/audio/WavFile.h"

namespace hardware::audio {

// Capacity is at least one frame, because slots are found modulo it.
OutputCapture::OutputCapture(uint32_t channels, uint32_t capacityFrames)
    : channels_(channels),
      capacity_(std::max<uint32_t>(capacityFrames, 1)),
      frames_(std::make_unique_for_overwrite<int32_t[]>(std::size_t(capacity_) * channels)),
      latest_(channels) {}

void OutputCapture::Push(const int32_t* frame) {
  std::lock_guard lock(lock_);
  std::copy(frame, frame + channels_, frames_.get() + (written_ % capacity_) * channels_);
  std::copy(frame, frame + channels_, latest_.begin());
  ++written_;
}

std::vector<int32_t> OutputCapture::Channel(uint32_t channel) const {
  std::lock_guard lock(lock_);
  std::vector<int32_t> samples;
  if (channel >= channels_) return samples;
  uint64_t count = std::min<uint64_t>(written_, capacity_);
  // With capacity 4 and 6 frames written, i runs from 2 to 5 and reads slots 2, 3, 0, 1.
  for (uint64_t i = written_ - count; i < written_; ++i) samples.push_back(frames_[(i % capacity_) * channels_ + channel]);
  return samples;
}

int32_t OutputCapture::Latest(uint32_t channel) const {
  std::lock_guard lock(lock_);
  return channel < channels_ ? latest_[channel] : 0;
}

bool OutputCapture::WriteWav(const std::string& path, const std::vector<uint32_t>& channels, uint32_t rate) const {
  WavAudio audio;
  audio.rate = rate;
  audio.channels = static_cast<uint16_t>(channels.size());
  std::vector<std::vector<int32_t>> columns;
  // Channel takes the non-recursive lock itself, so it must not be held here.
  for (uint32_t channel : channels) columns.push_back(Channel(channel));
  std::size_t frames = columns.empty() ? 0 : columns.front().size();
  // Frames pushed between the copies can make later columns longer, and an unknown channel gives
  // an empty one; the shortest bounds the indexing.
  for (const auto& column : columns) frames = std::min(frames, column.size());
  for (std::size_t f = 0; f < frames; ++f) {
    for (const auto& column : columns) audio.samples.push_back(column[f]);
  }
  return hardware::audio::WriteWav(path, audio);
}

uint64_t OutputCapture::FramesCaptured() const {
  std::lock_guard lock(lock_);
  return written_;
}

}  // namespace hardware::audio
