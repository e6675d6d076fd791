#pragma once
// The two captured inputs as the analysis received them, in a 32-bit float
// WAV file at the capture's rate: every frame lost (dropped by the capture,
// or never handed over by the driver) is silence in its place, as the
// capture hands it over, so the file's frames keep the interface's time.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

class CaptureRecording {
 public:
  // Nothing when the file cannot be written.
  static std::unique_ptr<CaptureRecording> Create(const std::string& path, std::uint32_t sampleRate);
  ~CaptureRecording();
  CaptureRecording(const CaptureRecording&) = delete;
  CaptureRecording& operator=(const CaptureRecording&) = delete;

  // `frames` frames of each input; false when the file took fewer (its disk
  // full, say): the recording is cut short.
  bool Write(const float* left, const float* right, std::int32_t frames);

 private:
  explicit CaptureRecording(SNDFILE* file) : file_(file) {}

  SNDFILE* file_;
};
