/*
 * Pins the byte layout of the firmware upload commands, the split of an image into chunks, the
 * image's byte sum and the reading of an answer. The tests call these functions directly, with no
 * device, and compare their results with bytes written out by hand, so a changed field order or
 * width shows up here.
 */
#include "HTTPServer/Firmware/UpdateCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using USBUpdater::ChunkSpan;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

TEST(UpdateCommandsTest, AnImageGoesUpInChunksEndedByAnEmptyOne) {
  // The empty chunk follows even when the size is an exact multiple of 4088, and its offset is the
  // image's size: 4089 bytes give 4088 at 0, 1 at 4088 and none at 4089.
  const struct {
    std::uint32_t size;
    std::vector<ChunkSpan> chunks;
  } cases[] = {
      {0, {{0, 0}}},
      {1, {{0, 1}, {1, 0}}},
      {4088, {{0, 4088}, {4088, 0}}},
      {4089, {{0, 4088}, {4088, 1}, {4089, 0}}},
      {8176, {{0, 4088}, {4088, 4088}, {8176, 0}}},
  };
  for (const auto& check : cases) {
    EXPECT_EQ(USBUpdater::Chunks(check.size), check.chunks) << check.size;
  }
}

TEST(UpdateCommandsTest, AFullChunkIs4096BytesOnTheWire) {
  const std::string data(4088, 'd');
  const std::string command = USBUpdater::ChunkCommand(4088, data);
  ASSERT_EQ(command.size(), 4096u);
  // 4088 is 0x0FF8: first the length as two bytes, F8 0F, then the offset as four, F8 0F 00 00.
  EXPECT_EQ(command.substr(0, 8), Bytes({14, 0, 0xF8, 0x0F, 0xF8, 0x0F, 0, 0}));
  EXPECT_EQ(command.substr(8), data);
  EXPECT_EQ(USBUpdater::ChunkCommand(0x01020304, ""), Bytes({14, 0, 0, 0, 4, 3, 2, 1}));
}

TEST(UpdateCommandsTest, PrepareAndStatusCommandsAreLaidOutLittleEndian) {
  EXPECT_EQ(USBUpdater::PrepareCommand(0x00800000, 0xDEADBEEF),
            Bytes({16, 0, 0, 0, 0, 0, 0x80, 0, 0xEF, 0xBE, 0xAD, 0xDE}));
  EXPECT_EQ(USBUpdater::StatusCommand(), Bytes({15, 0, 0, 0}));
}

TEST(UpdateCommandsTest, TheSumAddsUnsignedBytesAndWraps) {
  EXPECT_EQ(USBUpdater::ImageSum(""), 0u);
  // With signed bytes 0xFF would count as -1 and the sum would be 0.
  EXPECT_EQ(USBUpdater::ImageSum(Bytes({0xFF, 0x01})), 0x100u);
  // 2^24 + 1 bytes of 0xFF: 0xFF * (2^24 + 1) mod 2^32.
  const std::string large((1u << 24) + 1, static_cast<char>(0xFF));
  EXPECT_EQ(USBUpdater::ImageSum(large), static_cast<std::uint32_t>(0xFFull * ((1ull << 24) + 1)));
}

TEST(UpdateCommandsTest, AnAnswerCarriesErrorStatusAndPercent) {
  const USBUpdater::Answer answer = USBUpdater::ReadAnswer({0x0F, 0, USBUpdater::kStatusInstalling, 42});
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.status, USBUpdater::kStatusInstalling);
  EXPECT_EQ(answer.percent, 42);
  // An answer nobody has filled in reads as an error, not as success.
  EXPECT_EQ(USBUpdater::Answer{}.error, 1);
}

}  // namespace
