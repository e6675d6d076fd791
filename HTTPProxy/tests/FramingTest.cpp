/*
 * Checks the bytes of a message in both directions, first how a stream is cut into packets and
 * then how heads, fields and string maps are laid out. Outgoing messages are written through an
 * OStream into a recording sender, whose packets are joined again and compared with bytes built by
 * hand. Incoming heads are read from string streams, where a malformed one has to leave the stream
 * failed and the result without headers. Lengths are 32-bit numbers that do not count themselves.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "HTTPProxy/MessageCodec.h"
#include "HTTPProxy/MessageHeader.h"
#include "HTTPProxy/PacketChecksum.h"
#include "HTTPProxy/ProxyStream.h"
#include "HTTPProxy/tests/RecordingSender.h"

namespace HTTPProxy {
namespace {

using testkit::kRoute;
using testkit::MessageOf;
using testkit::RecordingSender;
using testkit::U32;
using testkit::WireString;

std::vector<std::unique_ptr<Packet>> SendMessage(const std::string& message) {
  auto sender = std::make_shared<RecordingSender>();
  {
    // The inner scope matters: the destructor closes the stream and sends the last packet, which
    // has to happen before the packets are taken.
    OStream stream(kRoute, 42, sender);
    stream.write(message.data(), static_cast<std::streamsize>(message.size()));
  }
  return sender->Take();
}

void ExpectWellFormed(const Packet& packet, std::uint16_t sequence, std::uint16_t length, std::uint32_t flags) {
  EXPECT_EQ(packet.routeTag, kRoute);
  EXPECT_EQ(packet.messageId, 42u);
  EXPECT_EQ(packet.sequence, sequence);
  EXPECT_EQ(packet.payloadLength, length);
  EXPECT_EQ(packet.flags, flags);
  EXPECT_EQ(packet.checksum, PacketChecksum(packet));
}

TEST(ProxyStreamTest, MessageOfExactlyOnePayloadIsOnePacket) {
  const auto packets = SendMessage(std::string(kMaxPayload, 'a'));
  ASSERT_EQ(packets.size(), 1u);
  // A full packet is held until another byte arrives or the stream closes. That is how the last
  // flag lands on it, with no empty packet needed behind it.
  ExpectWellFormed(*packets[0], 0, 4068, kLastPacket);
}

TEST(ProxyStreamTest, OneByteMoreTakesASecondPacket) {
  const std::string message = std::string(kMaxPayload, 'a') + "b";
  const auto packets = SendMessage(message);
  ASSERT_EQ(packets.size(), 2u);
  ExpectWellFormed(*packets[0], 0, 4068, 0);
  ExpectWellFormed(*packets[1], 1, 1, kLastPacket);
  EXPECT_EQ(MessageOf(packets), message);
}

// A message without bytes still sends one packet, as the last flag has to travel on something for
// the receiver to see an end.
TEST(ProxyStreamTest, EmptyMessageIsOneEmptyLastPacket) {
  const auto packets = SendMessage("");
  ASSERT_EQ(packets.size(), 1u);
  ExpectWellFormed(*packets[0], 0, 0, kLastPacket);
  EXPECT_EQ(packets[0]->checksum, 0u);
}

TEST(ProxyStreamTest, FlushSendsThePacketWithWhatItHolds) {
  auto sender = std::make_shared<RecordingSender>();
  OStream stream(kRoute, 42, sender);
  // The flush sends packet 0 with 3 bytes and no last flag, as more may follow; Close then sends
  // the remaining 2 bytes as packet 1 with the flag.
  stream << "abc" << std::flush;
  stream << "de";
  stream.Close();
  // After Close the last flag has gone out, so a further write has to fail and must not produce a
  // packet.
  EXPECT_FALSE(stream << "more");
  const auto packets = sender->Take();
  ASSERT_EQ(packets.size(), 2u);
  ExpectWellFormed(*packets[0], 0, 3, 0);
  ExpectWellFormed(*packets[1], 1, 2, kLastPacket);
}

class ThrowingSender : public Sender {
 public:
  void Send(std::unique_ptr<Packet>) override { throw std::runtime_error("device gone"); }
};

TEST(ProxyStreamTest, SinkFailureReachesTheWriterButNeverLeavesTheDestructor) {
  auto stream = std::make_unique<OStream>(kRoute, 42, std::make_shared<ThrowingSender>());
  const std::string full(kMaxPayload, 'a');
  stream->write(full.data(), static_cast<std::streamsize>(full.size()));
  // The 4068 bytes just fill the packet and nothing is sent yet; this byte needs room, so the send
  // happens here. A standard ostream swallows what its buffer throws unless badbit is in its
  // exceptions mask, so the stream has to have that set.
  EXPECT_THROW(stream->put('b'), std::runtime_error);
  EXPECT_NO_THROW(stream.reset());
  // Even an unused stream sends an empty last packet when it is destroyed, so the sender throws
  // here too. An exception leaving a destructor would end the process.
  EXPECT_NO_THROW(OStream(kRoute, 43, std::make_shared<ThrowingSender>()));
}

TEST(RequestHeadTest, BareDatastoreGetIsFortyNineBytes) {
  const HTTP::Request request{"GET", "/datastore", {}, {}};
  const auto packets = [&] {
    auto sender = std::make_shared<RecordingSender>();
    {
      OStream stream(kRoute, 42, sender);
      WriteMessageHeader(stream);
      WriteRequestHead(stream, request);
    }
    return sender->Take();
  }();
  ASSERT_EQ(packets.size(), 1u);
  // The head is 7 bytes for "GET" with its length, 14 for "/datastore" and 4 for each empty map's
  // count, 29 together. With 16 bytes of message header and 4 for the head's length that makes 49.
  const std::string expected =
      U32(0x5155564F) + U32(8) + U32(1) + U32(0) + U32(29) + WireString("GET") + WireString("/datastore") + U32(0) + U32(0);
  EXPECT_EQ(expected.size(), 49u);
  EXPECT_EQ(MessageOf(packets), expected);
}

// Entries go in out of order and come out sorted. The headers are written ahead of the query, the
// reverse of their order in the Request initializer.
TEST(RequestHeadTest, HeadersInCaseInsensitiveOrderAndQueryInByteOrder) {
  HTTP::Request request{"POST", "/p", {{"b", "2"}, {"A", "1"}}, {}};
  request.headers.emplace("content-type", "x");
  request.headers.emplace("Accept", "y");
  std::ostringstream out;
  WriteRequestHead(out, request);
  const std::string headers = U32(2) + WireString("Accept") + WireString("y") + WireString("content-type") +
                              WireString("x");
  const std::string query = U32(2) + WireString("A") + WireString("1") + WireString("b") + WireString("2");
  const std::string head = WireString("POST") + WireString("/p") + headers + query;
  EXPECT_EQ(out.str(), U32(static_cast<std::uint32_t>(head.size())) + head);
}

TEST(FieldTest, JsonFieldRecordIsEighteenBytes) {
  std::ostringstream out;
  WriteField(out, "json", "{}");
  // The leading 14 is 4 + 4 + 2 + 4, the two lengths and the two strings; its own 4 bytes bring
  // the record to 18.
  EXPECT_EQ(out.str(), U32(14) + U32(4) + "json" + U32(2) + "{}");
}

TEST(ResponseHeadTest, ReadsStatusHeadersAndSkipsTheRestOfTheHead) {
  const std::string map = U32(2) + WireString("ETag") + WireString("7") + WireString("etag") + WireString("8");
  // The declared length covers 4 bytes of status, 30 of map and 10 the reader does not know. Those
  // 10 have to be skipped, or the body would begin with x's.
  std::istringstream in(U32(4 + static_cast<std::uint32_t>(map.size()) + 10) + U32(404) + map +
                        std::string(10, 'x') + "body");
  ResponseHead head;
  ReadResponseHead(in, head);
  ASSERT_TRUE(in.good());
  EXPECT_EQ(head.status, 404);
  // "ETag" and "etag" are the same key to the header map, so the second is dropped and the first
  // value stays.
  ASSERT_EQ(head.headers.size(), 1u);
  EXPECT_EQ(head.headers.begin()->first, "ETag");
  EXPECT_EQ(head.headers.begin()->second, "7");
  std::string body;
  in >> body;
  EXPECT_EQ(body, "body");
}

struct BadHeadCase {
  const char* name;
  std::string bytes;
};

class BadResponseHeadTest : public ::testing::TestWithParam<BadHeadCase> {};

TEST_P(BadResponseHeadTest, FailsTheStream) {
  std::istringstream in(GetParam().bytes);
  ResponseHead head;
  ReadResponseHead(in, head);
  EXPECT_FALSE(in);
  // Entries read before the failure must not be left behind, so a caller never sees half a header
  // map.
  EXPECT_TRUE(head.headers.empty());
}

const std::string kOneHeader = U32(1) + WireString("A") + WireString("b");

// The first head claims 8 bytes, the status and the count, though its one entry needs 10 more. The
// second holds 9 of the map's 14 bytes and ends before the value. The third is one byte over the
// longest head allowed. In the last two, a string length and an entry count go far beyond the 100
// bytes declared, so both have to be held against what is left of the head.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadResponseHeadTest,
    ::testing::Values(BadHeadCase{"HeadShorterThanItsParts", U32(8) + U32(200) + kOneHeader},
                    BadHeadCase{"StreamEndsInTheMap", U32(100) + U32(200) + kOneHeader.substr(0, 9)},
                    BadHeadCase{"HeadLongerThanAnyRealOne", U32(kMaxResponseHeadLength + 1) + U32(200) + U32(0)},
                    BadHeadCase{"StringLongerThanTheHead", U32(100) + U32(200) + U32(1) + U32(0xFFFFFFF0)},
                    BadHeadCase{"MoreEntriesThanTheHeadHolds", U32(100) + U32(200) + U32(0xFFFFFFFF)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringMapTest, ReadsEntriesAndCountsEveryByte) {
  std::istringstream in(kOneHeader);
  std::uint32_t count = 0;
  const HTTP::HeaderMap map = ReadStringMap(in, count, 1000);
  EXPECT_TRUE(in.good());
  // The count includes the lengths as well as the text: 4 for the number of entries and 5 for each
  // of the two strings, 14 in all.
  EXPECT_EQ(count, kOneHeader.size());
  EXPECT_EQ(map, (HTTP::HeaderMap{{"A", "b"}}));
}

TEST(StringMapTest, EmptyStringsAreRead) {
  const std::string bytes = U32(1) + U32(0) + U32(0);
  std::istringstream in(bytes);
  std::uint32_t count = 0;
  const HTTP::HeaderMap map = ReadStringMap(in, count, 1000);
  // The last string has length zero and ends the stream. Looking for even one more byte would set
  // the end-of-file bit, and good() would be false.
  EXPECT_TRUE(in.good());
  EXPECT_EQ(map, (HTTP::HeaderMap{{"", ""}}));
  EXPECT_EQ(count, 12u);
}

}  // namespace
}  // namespace HTTPProxy
