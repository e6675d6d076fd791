/*
 * Lays out the update commands byte by byte, splits an image into the spans its chunk commands
 * carry, and unpacks the 4-byte answers. Each command starts zero-filled, so bytes that aren't set
 * go out as 0.
 */
#include "HTTPServer/Firmware/UpdateCommands.h"

#include <algorithm>

namespace USBUpdater {
namespace {

void PutU16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  PutU16(bytes, offset, static_cast<std::uint16_t>(value));
  PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

std::uint32_t ImageSum(std::string_view image) {
  std::uint32_t sum = 0;
  for (char byte : image) {
    sum += static_cast<unsigned char>(byte);
  }
  return sum;
}

std::string PrepareCommand(std::uint32_t imageSize, std::uint32_t sum) {
  std::string command(kPrepareCommandBytes, '\0');
  command[0] = static_cast<char>(kUpdatePrepare);
  PutU32(command, 4, imageSize);
  PutU32(command, 8, sum);
  return command;
}

std::string ChunkCommand(std::uint32_t offset, std::string_view data) {
  std::string command(kChunkHeaderBytes, '\0');
  command[0] = static_cast<char>(kUpdateChunk);
  // The length field has 16 bits, enough for 4088 but not for data past 65535.
  PutU16(command, 2, static_cast<std::uint16_t>(data.size()));
  PutU32(command, 4, offset);
  command.append(data);
  return command;
}

std::string StatusCommand() {
  std::string command(kAnswerBytes, '\0');
  command[0] = static_cast<char>(kUpdateStatus);
  return command;
}

std::vector<ChunkSpan> Chunks(std::uint32_t imageSize) {
  std::vector<ChunkSpan> chunks;
  // For 10000 bytes the spans are 4088 at 0, 4088 at 4088, 1824 at 8176 and an empty one at 10000:
  // 10000 / 4088 + 2 reserves exactly these four. An empty image gives just the empty span.
  chunks.reserve(imageSize / kMaxChunkDataBytes + 2);
  std::uint32_t offset = 0;
  while (offset < imageSize) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(imageSize - offset, kMaxChunkDataBytes));
    chunks.push_back({offset, length});
    offset += length;
  }
  chunks.push_back({imageSize, 0});
  return chunks;
}

Answer ReadAnswer(const std::array<std::uint8_t, kAnswerBytes>& bytes) { return {bytes[1], bytes[2], bytes[3]}; }

}  // namespace USBUpdater
