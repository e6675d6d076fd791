/*
 * Reads and writes integer PCM WAV files held whole in memory. ReadWav walks the chunks in file
 * order, takes the layout from the format chunk, and returns as soon as it has converted the data
 * chunk, so the format has to come first. All widths end up as signed 24-bit values. WriteWav
 * builds a fixed header and packed 24-bit samples in a string, then writes it in one go.
 */
#include "hardware/audio/WavFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace hardware::audio {
namespace {

// The top byte is made unsigned first, since shifting it as an int could reach the sign bit.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::optional<WavAudio> ReadWav(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + " cannot be read";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF WAVE file";
    return std::nullopt;
  }
  WavAudio audio;
  std::uint16_t bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = U32(bytes.data() + at + 4);
    const std::uint8_t* body = bytes.data() + at + 8;
    // The size is compared with the bytes left, which cannot wrap because the loop condition
    // ensures 8 bytes at `at`.
    if (size > bytes.size() - at - 8) {
      *error = "chunk runs past the end of the file";
      return std::nullopt;
    }
    // The fields read below end at byte 16, so a shorter chunk is passed over like an unknown one.
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      if (U16(body) != 1) {
        *error = "only integer PCM is played";
        return std::nullopt;
      }
      audio.channels = U16(body + 2);
      audio.rate = U32(body + 4);
      bits = U16(body + 14);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (audio.channels == 0 || (bits != 16 && bits != 24 && bits != 32)) {
        *error = "no format before the data, or not 16, 24 or 32 bits";
        return std::nullopt;
      }
      const std::size_t width = bits / 8;
      // Bytes at the end that do not fill a sample are ignored.
      for (std::size_t i = 0; i + width <= size; i += width) {
        std::int32_t value = 0;
        // The bytes are placed at the top of the word, so the file's sign bit becomes the word's.
        // The 16-bit sample 0x1234 gives 0x12340000, and the shift below makes it 0x123400.
        for (std::size_t b = 0; b < width; ++b) value |= std::int32_t(std::uint32_t(body[i + b]) << (8 * (4 - width + b)));
        audio.samples.push_back(value >> 8);  // to 24 bits
      }
      return audio;
    }
    // Chunks are padded to an even length that the size leaves out: a size of 5 moves on by 14.
    at += 8 + size + (size & 1);
  }
  *error = "no data chunk";
  return std::nullopt;
}

bool WriteWav(const std::string& path, const WavAudio& audio) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(audio.samples.size() * 3);
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for the
  // data header make 36.
  Put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, audio.channels);
  Put32(out, audio.rate);
  // Bytes per second: 48000 frames of 2 channels at 3 bytes are 288000.
  Put32(out, audio.rate * audio.channels * 3);
  Put16(out, static_cast<std::uint16_t>(audio.channels * 3));
  Put16(out, 24);
  out += "data";
  Put32(out, dataBytes);
  for (std::int32_t sample : audio.samples) {
    // Lowest byte first; the word's top byte is dropped, so samples must already fit 24 bits.
    for (int b = 0; b < 3; ++b) out.push_back(static_cast<char>(sample >> (8 * b)));
  }
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), std::streamsize(out.size()));
  // If the file did not open, the write does nothing and this returns false.
  return bool(file);
}

}  // namespace hardware::audio
