/*
 * Wraps a libsndfile handle: the two factories open it, the object owns it, and samples pass as
 * interleaved 32-bit integers whatever the file's width.
 */
#include "tools/endpoint/SoundFile.h"

namespace endpoint_tool {

std::unique_ptr<SoundFile> SoundFile::OpenForReading(const std::string& path, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // No handle exists after a failed open, so the library's error is asked for with null.
  if (!file) {
    *error = sf_strerror(nullptr);
    return nullptr;
  }
  return std::unique_ptr<SoundFile>(new SoundFile(file, info));
}

std::unique_ptr<SoundFile> SoundFile::Create(const std::string& path, int rate, int channels, std::string* error) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    *error = sf_strerror(nullptr);
    return nullptr;
  }
  return std::unique_ptr<SoundFile>(new SoundFile(file, info));
}

// Closing also completes the WAV header, so a written file is whole only after this.
SoundFile::~SoundFile() { sf_close(file_); }

int SoundFile::PcmBits() const {
  switch (info_.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      // Float and compressed formats land here; Play refuses a file that gives 0.
      return 0;
  }
}

std::int64_t SoundFile::ReadFrames(std::int32_t* frames, std::int64_t count) {
  // Fewer frames than asked means the file's end, which is how Play finds it.
  return sf_readf_int(file_, frames, count);
}

std::int64_t SoundFile::WriteFrames(const std::int32_t* frames, std::int64_t count) {
  return sf_writef_int(file_, frames, count);
}

}  // namespace endpoint_tool
