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

bool CaptureRecording::Write(const float* left, const float* right, std::int32_t offset, std::int32_t frames,
                             std::span<const CaptureRing::Gap> gaps) {
  std::int32_t at = offset;
  const std::int32_t end = offset + frames;
  for (const CaptureRing::Gap& gap : gaps) {
    if (gap.offset < at || gap.offset >= end) continue;
    if (!WriteFrames(left + at, right + at, gap.offset - at) || !WriteSilence(gap.frames)) return false;
    at = gap.offset;
  }
  return WriteFrames(left + at, right + at, end - at);
}

bool CaptureRecording::WriteFrames(const float* left, const float* right, std::int32_t frames) {
  std::array<float, 2 * kChunk> interleaved;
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

bool CaptureRecording::WriteSilence(std::int64_t frames) {
  const std::array<float, 2 * kChunk> silence{};
  for (std::int64_t done = 0; done < frames;) {
    const auto count = static_cast<sf_count_t>(std::min<std::int64_t>(frames - done, kChunk));
    if (sf_writef_float(file_, silence.data(), count) != count) return false;
    done += count;
  }
  return true;
}
