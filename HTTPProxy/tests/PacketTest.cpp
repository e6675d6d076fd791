/*
 * Pins down the fixed formats everything else is built on: the packet header and its checksum, the
 * message header, and the JSON form of a datastore value. Most expectations are literal bytes or
 * known numbers, so a change to a layout shows up here even if writer and reader change together.
 * The checksum is also compared with a slow bitwise version written for the purpose. Readers are
 * given cut or wrong input as well and have to refuse it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/MessageHeader.h"
#include "HTTPProxy/Packet.h"
#include "HTTPProxy/PacketChecksum.h"
#include "HTTPProxy/WireIntegers.h"

namespace HTTPProxy {
namespace {

// The payload must fit the packet's array, as nothing is checked here. The checksum and the other
// header fields stay zero.
Packet PacketWithPayload(const std::string& payload) {
  Packet packet{};
  std::memcpy(packet.payload, payload.data(), payload.size());
  packet.payloadLength = static_cast<std::uint16_t>(payload.size());
  return packet;
}

TEST(PacketChecksumTest, IsTheStandardCrc32) {
  // The CRC of these nine digits is the usual check value by which CRC-32 implementations are
  // recognised.
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(PacketChecksum(PacketWithPayload("123456789")), 0xCBF43926u);
}

// One bit at a time, straight from the polynomial.
std::uint32_t BitwiseCrc32(const unsigned char* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      // Works from the low bit up, so the polynomial is in its reflected form. It is mixed in
      // whenever the bit shifted out is one.
      crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
  }
  return ~crc;
}

TEST(PacketChecksumTest, MatchesTheBitwiseDefinitionForEveryLengthAndAlignment) {
  unsigned char data[96];
  for (std::size_t i = 0; i < sizeof data; ++i) {
    // The factor is odd, so the 96 bytes all differ, and an implementation that read from a wrong
    // position would show.
    data[i] = static_cast<unsigned char>(i * 37 + 11);
  }
  // Eight offsets with lengths from 0 to the end of the buffer, 96 bytes at offset 0 and 89 at
  // offset 7, reach each mix of unaligned start and leftover tail for a version that works on up
  // to eight bytes at a time.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length + offset <= sizeof data; ++length) {
      EXPECT_EQ(Crc32(data + offset, length), BitwiseCrc32(data + offset, length)) << offset << "+" << length;
    }
  }
}

// With no bytes the register keeps its starting ones, and the final inversion turns them into
// zero.
TEST(PacketChecksumTest, EmptyPayloadHasChecksumZero) { EXPECT_EQ(PacketChecksum(PacketWithPayload("")), 0u); }

TEST(PacketChecksumTest, CoversThePayloadOnly) {
  const Packet original = PacketWithPayload("payload bytes");
  const std::uint32_t checksum = PacketChecksum(original);

  Packet header = original;
  header.routeTag = FourCharCode("HTTP");
  header.messageId = 7;
  header.flags = kLastPacket;
  header.sequence = 3;
  header.checksum = 0x12345678;
  EXPECT_EQ(PacketChecksum(header), checksum);

  for (std::size_t i = 0; i < original.payloadLength; ++i) {
    Packet changed = original;
    // Flips one bit per byte. A CRC notices a single changed bit wherever it is, so each position
    // has to give another checksum.
    changed.payload[i] ^= 0x01;
    EXPECT_NE(PacketChecksum(changed), checksum) << "byte " << i;
  }
  Packet beyond = original;
  // Sets the first byte after the declared length, which the checksum must leave out although it
  // lies in the same array.
  beyond.payload[original.payloadLength] = 'x';
  EXPECT_EQ(PacketChecksum(beyond), checksum);
}

TEST(PacketTest, HeaderFieldsAreLittleEndianInTheirOrder) {
  Packet packet{};
  packet.routeTag = FourCharCode("HTTP");
  packet.checksum = 0x04030201;
  packet.messageId = 0x08070605;
  packet.flags = kLastPacket | kAbortPacket;
  packet.sequence = 0x0A09;
  packet.payloadLength = 2;
  // The tag is the number 0x48545450, so its low byte comes first and the wire reads "PTTH". The 3
  // is the last and abort flags together, and sequence and length take two bytes each.
  const unsigned char expected[] = {0x50, 0x54, 0x54, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 3, 0, 0, 0, 0x09, 0x0A, 2, 0};
  EXPECT_EQ(std::memcmp(packet.Bytes(), expected, sizeof expected), 0);
  // 20 bytes of header and the 2 of declared payload; the unused rest of the array is not sent.
  EXPECT_EQ(packet.WireSize(), 22u);
  EXPECT_EQ(FourCharCode("HTTP"), 0x48545450u);
}

TEST(PacketTest, ReadPacketRefusesBlocksShorterThanTheirDeclaredPayload) {
  Packet sent = PacketWithPayload("abc");
  Packet received{};
  EXPECT_TRUE(ReadPacket(sent.Bytes(), sent.WireSize(), received));
  EXPECT_EQ(std::string(received.payload, received.payloadLength), "abc");
  // One byte short of the declared payload and, on the next line, one byte short of a header: both
  // must be refused.
  EXPECT_FALSE(ReadPacket(sent.Bytes(), sent.WireSize() - 1, received));
  EXPECT_FALSE(ReadPacket(sent.Bytes(), kPacketHeaderSize - 1, received));

  sent.payloadLength = 5000;  // kept as read, so the receiving handler refuses it
  // True says that the block was read, not that the length makes sense, so payloadLength has to be
  // compared with kMaxPayload before the payload is used.
  EXPECT_TRUE(ReadPacket(sent.Bytes(), kMaxPacketSize, received));
  EXPECT_EQ(received.payloadLength, 5000);
}

// The size counts what follows it, the version, the kind and any extra bytes, so 8 is the least a
// header can have. Taking it as an argument lets a test declare a size that does not match.
std::string HeaderBytes(std::uint32_t magic, std::uint32_t size, std::uint32_t version, std::uint32_t kind,
                        const std::string& extra) {
  std::ostringstream out;
  WriteU32(out, magic);
  WriteU32(out, size);
  WriteU32(out, version);
  WriteU32(out, kind);
  out << extra;
  return out.str();
}

TEST(MessageHeaderTest, WritesMagicSizeVersionAndRequestKind) {
  std::ostringstream out;
  WriteMessageHeader(out);
  EXPECT_EQ(out.str(), HeaderBytes(0x5155564F, 8, 1, 0, ""));
  // The magic is written low byte first, so 0x5155564F becomes 4F 56 55 51.
  EXPECT_EQ(out.str().substr(0, 4), "OVUQ");
}

struct HeaderCase {
  const char* name;
  std::uint32_t magic;
  std::uint32_t size;
  std::uint32_t version;
  bool good;
};

class MessageHeaderReadTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(MessageHeaderReadTest, ChecksAndSkips) {
  const HeaderCase& c = GetParam();
  std::istringstream in(HeaderBytes(c.magic, c.size, c.version, 9, "1234rest"));
  std::uint32_t kind = 0;
  ReadMessageHeader(in, kind);
  EXPECT_EQ(static_cast<bool>(in), c.good);
  if (c.good) {
    EXPECT_EQ(kind, 9u);
    std::string rest;
    in >> rest;
    // With size 12 the four bytes beyond version and kind are skipped and "rest" remains; with
    // size 8 nothing is skipped and "1234rest" is left for the head.
    EXPECT_EQ(rest, std::string("1234rest").substr(c.size - 8));
  }
}

// A size of 7 cannot hold the version and the kind. A larger one is accepted, which leaves room
// for fields this reader does not know. WrongMagic is the right magic with its bytes reversed.
INSTANTIATE_TEST_SUITE_P(Cases, MessageHeaderReadTest,
                         testing::Values(HeaderCase{"Plain", kMessageMagic, 8, 1, true},
                                         HeaderCase{"ExtraBytesSkipped", kMessageMagic, 12, 1, true},
                                         HeaderCase{"SizeBelowEight", kMessageMagic, 7, 1, false},
                                         HeaderCase{"VersionTwo", kMessageMagic, 8, 2, false},
                                         HeaderCase{"WrongMagic", 0x4F565551, 8, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageHeaderTest, ShortStreamFails) {
  // Ten bytes hold the magic, the size and half of the version.
  std::istringstream in(HeaderBytes(kMessageMagic, 8, 1, 0, "").substr(0, 10));
  std::uint32_t kind = 0;
  ReadMessageHeader(in, kind);
  EXPECT_FALSE(in);
}

}  // namespace
}  // namespace HTTPProxy

namespace HTTPProxy {
namespace {

TEST(DatastoreValueJsonTest, PlainTextKeepsItsFormAndEverythingElseIsEscaped) {
  const struct {
    const char* text;
    const char* json;
  } cases[] = {
      {"USB3", R"({"value": "USB3"})"},
      {"48000", R"({"value": "48000"})"},
      {"", R"({"value": ""})"},
      {"a\"b", R"({"value": "a\"b"})"},
      {"\", \"other\": \"x", R"({"value": "\", \"other\": \"x"})"},
      {"back\\slash", R"({"value": "back\\slash"})"},
      {"line\nbreak\ttab\r\x01", R"({"value": "line\nbreak\ttab\r\u0001"})"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "{\"value\": \"Gr\xC3\xBC\xC3\x9F" "e\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DatastoreValueJson(c.text), c.json) << c.text;
  }
}

}  // namespace
}  // namespace HTTPProxy
