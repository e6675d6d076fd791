#pragma once
// A WAV file through libsndfile, read and written as 32-bit integer frames with
// the sample in the upper bits, which is the endpoints' own layout.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

namespace endpoint_tool {

class SoundFile {
 public:
  // Null (with the library's message in `error`) when the file cannot be read.
  static std::unique_ptr<SoundFile> OpenForReading(const std::string& path, std::string* error);
  // 24-bit PCM; null when the file cannot be made.
  static std::unique_ptr<SoundFile> Create(const std::string& path, int rate, int channels, std::string* error);
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  int Rate() const { return info_.samplerate; }
  int Channels() const { return info_.channels; }
  // 16, 24 or 32 for integer PCM, 0 for anything else.
  int PcmBits() const;
  std::int64_t Frames() const { return info_.frames; }
  std::int64_t ReadFrames(std::int32_t* frames, std::int64_t count);
  std::int64_t WriteFrames(const std::int32_t* frames, std::int64_t count);

 private:
  SoundFile(SNDFILE* file, SF_INFO info) : file_(file), info_(info) {}
  SNDFILE* file_;
  SF_INFO info_;
};

}  // namespace endpoint_tool
