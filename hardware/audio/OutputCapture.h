#pragma once
// What the interface's outputs played: the last frames of each channel in a
// ring that tests read, and the newest sample of each for loopback.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hardware::audio {

class OutputCapture {
 public:
  OutputCapture(uint32_t channels, uint32_t capacityFrames);

  // One frame of every channel, 24-bit values.
  void Push(const int32_t* frame);
  // The last frames of `channel`, oldest first (at most the capacity).
  std::vector<int32_t> Channel(uint32_t channel) const;
  int32_t Latest(uint32_t channel) const;
  uint64_t FramesCaptured() const;
  uint32_t Channels() const { return channels_; }
  // Writes the captured frames of the chosen channels as a 24-bit WAV file.
  bool WriteWav(const std::string& path, const std::vector<uint32_t>& channels, uint32_t rate) const;

 private:
  const uint32_t channels_;
  const uint32_t capacity_;
  mutable std::mutex lock_;
  // Capacity x channels, frame-major. Only frames written are ever read, so it
  // is left unfilled: an interface whose outputs never play (most plugs) costs
  // no page of it, and one that plays touches each page as it first writes it.
  std::unique_ptr<int32_t[]> frames_;
  std::vector<int32_t> latest_;
  uint64_t written_ = 0;
};

}  // namespace hardware::audio
