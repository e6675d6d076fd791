/*
 * Checks the bytes that a posted datastore value puts on the wire. A fake driver records each
 * device command as a number and its bytes; the tests take the packet header apart by offset and
 * compare the payload with one built by hand. Integers are little-endian, and strings carry a
 * four-byte length and no terminator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"
#include "HTTPProxy/DatastorePost.h"
#include "HTTPProxy/PacketChecksum.h"
#include "platform/com/ClassRegistry.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace HTTPProxy {
namespace {

const NetIOService kFirstInterface{0x101, "0123456789ABCDEF"};

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // The top byte is cast first because 0x80 or more, shifted by 24, does not fit in an int.
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

void AppendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}
void AppendString(std::string& out, const std::string& text) {
  AppendU32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

class DatastorePost : public ::testing::Test {
 protected:
  void SetUp() override { client.Open(); }
  platform::ScopedTestRoot root_;
  std::shared_ptr<driver_testing::FakeDriver> driver = std::make_shared<driver_testing::FakeDriver>();
  driver_testing::FakeNetIOServiceClient client{driver, kFirstInterface, kClientTypeASIO, nullptr, nullptr};
};

TEST_F(DatastorePost, TheRatePostIsOnePacketWithTheExactMessage) {
  const std::string path = SamplingRatePath(kFirstInterface.UID());
  ASSERT_EQ(path, "/datastore/avb/0123456789ABCDEF/cfg/0/current_sampling_rate");
  ASSERT_TRUE(PostDatastoreValue(client, path, "96000"));
  ASSERT_EQ(driver->commands.size(), 1u);
  EXPECT_EQ(driver->commands[0].first, 128);
  const auto& wire = driver->commands[0].second;

  std::string payload;
  for (std::uint32_t word : {0x5155564Fu, 8u, 1u, 0u}) AppendU32(payload, word);
  // Length of the block from the method to the zero word: 8 for POST, 4 for the path's length, 4
  // for the count, 22 and 14 for the next two strings and 4 for the zero make 56; the path itself
  // adds 59.
  AppendU32(payload, 56 + 59);
  AppendString(payload, "POST");
  AppendString(payload, path);
  AppendU32(payload, 1);
  AppendString(payload, "Unsecure-Auth-QUVO");
  AppendString(payload, "harbor2719");
  AppendU32(payload, 0);
  const std::string json = "{\"value\": \"96000\"}";
  // Two length words (8), "json" (4) and the 18-character text make 30.
  AppendU32(payload, static_cast<std::uint32_t>(8 + 4 + json.size()));
  AppendString(payload, "json");
  AppendString(payload, json);

  // The wire holds the 20-byte header and only the used part of the payload, 169 bytes here, so
  // 189 in all.
  ASSERT_EQ(wire.size(), 20 + payload.size());
  EXPECT_EQ(U32At(wire, 0), 0x4153494Fu);  // 'ASIO'
  EXPECT_EQ(U32At(wire, 4), Crc32(payload.data(), payload.size()));
  EXPECT_EQ(U32At(wire, 12), 1u);          // last packet
  EXPECT_EQ(wire[16] | wire[17] << 8, 0);  // sequence
  EXPECT_EQ(std::size_t(wire[18] | wire[19] << 8), payload.size());
  EXPECT_EQ(std::string(wire.begin() + 20, wire.end()), payload);
}

TEST_F(DatastorePost, PostsCarryConsecutiveMessageIds) {
  ASSERT_TRUE(PostDatastoreValue(client, "/datastore/a", "1"));
  ASSERT_TRUE(PostDatastoreValue(client, "/datastore/a", "2"));
  // Compares the two ids with each other, so the test holds whatever id the first post gets.
  EXPECT_EQ(U32At(driver->commands[1].second, 8), U32At(driver->commands[0].second, 8) + 1);
}

TEST_F(DatastorePost, ThePasswordSettingAndEscapingApply) {
  ASSERT_TRUE(
      platform::com::SetTextValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvo\\Tessaro", "DatastorePassword", "other-secret"));
  ASSERT_TRUE(PostDatastoreValue(client, "/datastore/x", "a\"b"));
  const std::string wire(driver->commands[0].second.begin(), driver->commands[0].second.end());
  EXPECT_NE(wire.find("other-secret"), std::string::npos);
  EXPECT_EQ(wire.find("harbor2719"), std::string::npos);
  // The quote must arrive with a backslash before it, or it would end the JSON string early.
  EXPECT_NE(wire.find("{\"value\": \"a\\\"b\"}"), std::string::npos);
}

TEST_F(DatastorePost, FailsWhenTheConnectionIsGoneOrTheMessageDoesNotFit) {
  driver_testing::FakeNetIOServiceClient closed(driver, kFirstInterface, kClientTypeASIO, nullptr, nullptr);
  EXPECT_FALSE(PostDatastoreValue(closed, "/datastore/a", "1"));
  EXPECT_FALSE(PostDatastoreValue(client, "/datastore/" + std::string(4100, 'p'), "1"));
  // The value alone is under 4096 bytes, but with the JSON around it, the path and the other
  // fields the message comes to 4117.
  EXPECT_FALSE(PostDatastoreValue(client, "/datastore/a", std::string(4000, 'v')));
  // Both clients share the driver, so this shows that none of the three failures sent anything.
  EXPECT_TRUE(driver->commands.empty());
}

}  // namespace
}  // namespace HTTPProxy
