/*
 * Converts between WAV bytes and interleaved 32-bit samples, with file access kept apart from the
 * format. ReadWav loads the whole file and hands it to ParseWav, which walks the chunks and scales
 * each sample through FullScale. WriteWav builds the whole file in memory with EncodeWav before it
 * writes. Errors travel as text, and the two file functions put the path in front.
 */
#include "tools/asiohost/WavFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace asiohost {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Limits both reading and writing. With at most 2^31 bytes of samples, the 36 that EncodeWav adds
// for the RIFF size still fits the 32-bit field.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 31;

std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void PutTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Integers move to the top bits, so every format shares one scale: the 16-bit sample 0x4000
// becomes 0x40000000, the same 1073741824 that the float 0.5 gives. The caller must have checked
// the format and that the sample's bytes are there.
std::int32_t FullScale(const std::uint8_t* p, std::uint16_t format, std::uint16_t bits) {
  if (format == kFormatFloat) {
    float value;
    std::memcpy(&value, p, 4);
    // NaN is the one value unequal to itself. It becomes silence, as converting it to an integer
    // is undefined.
    if (!(value == value)) return 0;
    double scaled = static_cast<double>(value) * 2147483648.0;
    // 1.0 scales to 2147483648, one more than an int32 holds, so both ends are clamped before the
    // cast.
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(scaled);
  }
  switch (bits) {
    case 16:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(U16(p)) << 16);
    case 24:
      return static_cast<std::int32_t>((p[0] << 8 | p[1] << 16 | std::uint32_t(p[2]) << 24));
    default:
      return static_cast<std::int32_t>(U32(p));
  }
}

}  // namespace

std::string ParseWav(const std::vector<std::uint8_t>& bytes, WavAudio* audio) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return "not a RIFF WAVE file";
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool haveFormat = false;
  std::size_t at = 12;
  // The loop keeps `at` within the file, so this subtraction cannot wrap. Fewer than 8 bytes
  // cannot hold a chunk's tag and size.
  while (bytes.size() - at >= 8) {
    const std::uint8_t* chunk = bytes.data() + at;
    const std::uint32_t size = U32(chunk + 4);
    const std::size_t available = bytes.size() - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > available) return "bad format chunk";
      format = U16(chunk + 8);
      channels = U16(chunk + 10);
      rate = U32(chunk + 12);
      bits = U16(chunk + 22);
      // The extensible form keeps the actual format code in the first two bytes of its subformat
      // field, 24 bytes into the chunk's body.
      if (format == kFormatExtensible && size >= 40) format = U16(chunk + 32);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return "data before the format chunk";
      const bool integer = format == kFormatPcm && (bits == 16 || bits == 24 || bits == 32);
      const bool floating = format == kFormatFloat && bits == 32;
      if (!integer && !floating) return "unsupported sample format (PCM 16, 24, 32 bit or float 32 bit)";
      if (channels == 0 || channels > 128) return "unsupported channel count";
      if (rate == 0 || rate > 768000) return "unsupported sample rate";
      const std::size_t frameBytes = std::size_t(channels) * (bits / 8);
      const std::size_t dataBytes = std::min<std::size_t>(size, available);  // a cut recording keeps what it has
      // The checks above keep frameBytes from being zero. A last frame cut short is dropped: 10
      // bytes of 16-bit stereo give 2 frames.
      const std::size_t frames = dataBytes / frameBytes;
      audio->sampleRate = rate;
      audio->channels = channels;
      audio->samples.resize(frames * channels);
      const std::uint8_t* sample = chunk + 8;
      for (std::size_t i = 0; i < frames * channels; ++i, sample += bits / 8) {
        audio->samples[i] = FullScale(sample, format, bits);
      }
      return "";
    }
    // A chunk of odd size is followed by a pad byte that its size leaves out: size 5 moves on by
    // 14.
    const std::size_t advance = 8 + std::size_t(size) + (size & 1);
    if (advance > bytes.size() - at) break;
    at += advance;
  }
  return "no audio data";
}

std::vector<std::uint8_t> EncodeWav(const WavAudio& audio) {
  // The size fields hold 32 bits, so the caller has to bound the samples first, as WriteWav does.
  const auto dataBytes = static_cast<std::uint32_t>(audio.samples.size() * 4);
  std::vector<std::uint8_t> out;
  out.reserve(44 + dataBytes);
  PutTag(out, "RIFF");
  PutU32(out, 36 + dataBytes);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutU32(out, 16);
  PutU16(out, kFormatPcm);
  PutU16(out, audio.channels);
  PutU32(out, audio.sampleRate);
  PutU32(out, audio.sampleRate * audio.channels * 4);
  PutU16(out, static_cast<std::uint16_t>(audio.channels * 4));
  PutU16(out, 32);
  PutTag(out, "data");
  PutU32(out, dataBytes);
  for (std::int32_t sample : audio.samples) PutU32(out, static_cast<std::uint32_t>(sample));
  return out;
}

std::string ReadWav(const std::filesystem::path& file, WavAudio* audio) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return file.string() + ": " + error.message();
  if (size > kMaxFileBytes) return file.string() + ": file too large";
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that did not open leaves the stream failed without being at its end.
  if (!in && !in.eof()) return file.string() + ": cannot be read";
  std::string problem = ParseWav(bytes, audio);
  return problem.empty() ? problem : file.string() + ": " + problem;
}

std::string WriteWav(const std::filesystem::path& file, const WavAudio& audio) {
  if (audio.samples.size() * 4 > kMaxFileBytes) return file.string() + ": recording too large";
  std::vector<std::uint8_t> bytes = EncodeWav(audio);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? "" : file.string() + ": cannot be written";
}

}  // namespace asiohost
