/*
 * Writes two separate channels as one stereo float WAV file through libsndfile. Create opens the
 * file and the object owns the handle until its destructor closes it; Write interleaves the frames
 * in a small stack buffer, so its length sets no limit.
 */
#include "analyzer/Source/App/CaptureRecording.h"

#include <algorithm>
#include <array>

namespace {

// Frames interleaved at a time.
constexpr std::int32_t kChunk = 256;

}  // namespace

std::unique_ptr<CaptureRecording> CaptureRecording::Create(const std::string& path, std::uint32_t sampleRate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return nullptr;
  return std::unique_ptr<CaptureRecording>(new CaptureRecording(file));
}

CaptureRecording::~CaptureRecording() { sf_close(file_); }

bool CaptureRecording::Write(const float* left, const float* right, std::int32_t frames) {
  std::array<float, 2 * kChunk> interleaved;
  // 600 frames go out as 256, 256 and 88. On a short write the chunks before it stay in the file;
  // zero frames write nothing and succeed.
  for (std::int32_t done = 0; done < frames;) {
    const std::int32_t count = std::min(frames - done, kChunk);
    for (std::int32_t i = 0; i < count; ++i) {
      interleaved[2 * i] = left[done + i];
      interleaved[2 * i + 1] = right[done + i];
    }
    if (sf_writef_float(file_, interleaved.data(), count) != count) return false;
    done += count;
  }
  return true;
}
