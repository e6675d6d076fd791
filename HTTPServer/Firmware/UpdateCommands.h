#pragma once
// The commands an interface in USB update mode takes, and its answers. Every
// command is answered with 4 bytes: byte 1 is the error (0: accepted); a status
// answer carries the phase in byte 2 and its percent in byte 3. All integers
// are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace USBUpdater {

inline constexpr std::uint8_t kUpdatePrepare = 16;
inline constexpr std::uint8_t kUpdateChunk = 14;
inline constexpr std::uint8_t kUpdateStatus = 15;
inline constexpr std::size_t kPrepareCommandBytes = 12;
inline constexpr std::size_t kChunkHeaderBytes = 8;
inline constexpr std::size_t kMaxChunkDataBytes = 4088;  // a full chunk is 4096 bytes
inline constexpr std::size_t kAnswerBytes = 4;

// The phases a status answer reports.
enum DeviceStatus : std::uint8_t {
  kStatusError = 0,
  kStatusVerifying = 1,
  kStatusInstalling = 2,
  kStatusValidating = 3,
  kStatusSuccess = 4,
};

// The sum of the image's bytes, each taken as unsigned, modulo 2^32.
std::uint32_t ImageSum(std::string_view image);

std::string PrepareCommand(std::uint32_t imageSize, std::uint32_t sum);
// `data` is at most kMaxChunkDataBytes long.
std::string ChunkCommand(std::uint32_t offset, std::string_view data);
std::string StatusCommand();

// One chunk of the upload: where in the image it starts and how many bytes it carries.
struct ChunkSpan {
  std::uint32_t offset;
  std::uint32_t length;
  bool operator==(const ChunkSpan&) const = default;
};

// The chunks an image goes up in, in order: full ones, the rest, and always
// an empty one at the image's end that tells the interface the upload is whole.
std::vector<ChunkSpan> Chunks(std::uint32_t imageSize);

struct Answer {
  std::uint8_t error = 1;  // unanswered commands count as refused
  std::uint8_t status = 0;
  std::uint8_t percent = 0;
};

Answer ReadAnswer(const std::array<std::uint8_t, kAnswerBytes>& bytes);

}  // namespace USBUpdater
