/*
 * Feeds hand-built answer packets to a Receiver and checks what the matching reader yields.
 * Receiver::Expect registers a route tag and message id and gives back the reader, HandlePacket
 * supplies its payload, and ReadAll drains it, reporting the bytes and whether the stream failed.
 * Registration comes before the packets, and ReadAll returns only once the stream has ended: by
 * the last packet, a broken one, CloseAll or a time-out. The closing test covers the opposite
 * direction, packets sent out as device commands.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DeviceCommandSender.h"
#include "HTTPProxy/PacketChecksum.h"
#include "HTTPProxy/Receiver.h"
#include "HTTPProxy/tests/RecordingSender.h"
#include "platform/clock/TestClock.h"
#include "platform/debug/DebugOutput.h"

namespace HTTPProxy {
namespace {

using testkit::kRoute;
using testkit::PacketsOf;

// Starts the receiver before the test body runs, because a receiver that was not started fails its
// readers at once. Expect takes the shared_ptr itself, hence no plain member.
struct ReceiverFixture : ::testing::Test {
  ReceiverFixture() { receiver->Start(); }
  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

// Packets of `pieces.size()` sequences, each carrying its piece, the last flagged.
std::vector<Packet> Answer(std::uint32_t messageId, const std::vector<std::string>& pieces) {
  std::vector<Packet> packets;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Packet packet{};
    packet.routeTag = kRoute;
    packet.messageId = messageId;
    packet.sequence = static_cast<std::uint16_t>(i);
    packet.payloadLength = static_cast<std::uint16_t>(pieces[i].size());
    // The copy does not check the room in the packet, so callers keep each piece within
    // kMaxPayload bytes.
    pieces[i].copy(packet.payload, pieces[i].size());
    // For {"ab", "cd", "e"} the sequences are 0, 1, 2 and only 2 is flagged; empty `pieces` give
    // no packet, so nothing would end the stream.
    packet.flags = i + 1 == pieces.size() ? kLastPacket : 0;
    // Computed last, from the filled packet. A test that alters a packet afterwards keeps this
    // older sum.
    packet.checksum = PacketChecksum(packet);
    packets.push_back(packet);
  }
  return packets;
}

TEST_F(ReceiverFixture, DeliversAnAnswerInOrderAndEndsIt) {
  auto reader = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  for (const Packet& packet : Answer(2, {"ab", "cd", "e"})) {
    receiver->HandlePacket(packet);
  }
  const quvo::ReadAllResult result = quvo::ReadAll(*reader);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.bytes, "abcde");
}

// One broken answer: `packets` builds it when the test runs, and `readable` is what must still
// come out ahead of the failure.
struct FailureCase {
  const char* name;
  std::vector<Packet> (*packets)();
  std::string readable;
};

std::vector<Packet> RepeatedSequence() {
  auto packets = Answer(2, {"ab", "cd", "ef", "gh"});
  // The copy replaces sequence 2 and has a valid checksum, so only its position is wrong; neither
  // the second "cd" nor "gh" may be delivered.
  packets[2] = packets[1];  // 0, 1, 1
  return packets;
}
std::vector<Packet> MissingSequence() {
  auto packets = Answer(2, {"ab", "cd", "ef"});
  // Leaves 0 and 2: "ef" carries the last flag, yet must not pass for a normal end.
  packets.erase(packets.begin() + 1);
  return packets;
}
std::vector<Packet> BadChecksum() {
  auto packets = Answer(2, {"ab", "cd", "ef"});
  packets[1].checksum ^= 1;
  return packets;
}
std::vector<Packet> TooLong() {
  auto packets = Answer(2, {"ab", "cd"});
  // Only the length field changes; "cd" is still in the packet but must not be delivered.
  packets[1].payloadLength = kMaxPayload + 1;
  return packets;
}
std::vector<Packet> AbortAndLast() {
  auto packets = Answer(2, {"ab", "cd"});
  // The payload of an aborting packet still counts: "cd" is delivered, and then the stream fails
  // instead of ending normally.
  packets[1].flags = kLastPacket | kAbortPacket;
  return packets;
}

class ReceiverFailureTest : public ReceiverFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReceiverFailureTest, KeepsTheBytesBeforeTheFailureThenFails) {
  auto reader = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  // The packets behind the broken one are handed in too, which shows that a failed stream takes no
  // more bytes.
  for (const Packet& packet : GetParam().packets()) {
    receiver->HandlePacket(packet);
  }
  const quvo::ReadAllResult result = quvo::ReadAll(*reader);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.bytes, GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverFailureTest,
                         ::testing::Values(FailureCase{"SequenceRepeated", RepeatedSequence, "abcd"},
                                           FailureCase{"SequenceGap", MissingSequence, "ab"},
                                           FailureCase{"BadChecksum", BadChecksum, "ab"},
                                           FailureCase{"PayloadTooLong", TooLong, "ab"},
                                           FailureCase{"AbortFlagDeliversThenFails", AbortAndLast, "abcd"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverFixture, ChecksumFailureLogsOnlyTheStartOfThePayload) {
  auto reader = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  // A full payload is 4068 bytes, 0xfe4 in the log line. The log shows 64 of them and only counts
  // the other 4004.
  Packet packet = Answer(2, {std::string(kMaxPayload, '\xab')})[0];
  packet.checksum ^= 1;
  platform::DebugOutputCapture log;
  receiver->HandlePacket(packet);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Wrong checksum! for message 00000002 length 00000fe4"), std::string::npos);
  std::string hexLine;
  for (int i = 0; i < 16; ++i) {
    hexLine += "ab";
  }
  EXPECT_NE(text.find(hexLine + "\n"), std::string::npos);
  EXPECT_NE(text.find("(4004 more bytes)"), std::string::npos);
  EXPECT_LT(text.size(), 1500u);  // not 8 KiB of hexadecimal
}

// Without the fixture nobody calls Start. The one packet is flagged last and would complete the
// answer on a started receiver.
TEST(ReceiverTest, NotStartedFailsAtOnceAndDropsPackets) {
  auto receiver = std::make_shared<Receiver>();
  auto reader = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  receiver->HandlePacket(Answer(2, {"ab"})[0]);
  EXPECT_TRUE(quvo::ReadAll(*reader).failed);
}

// The key is route tag plus message id. A newcomer must not displace the reader already
// registered, so the packet still reaches `first`.
TEST_F(ReceiverFixture, SecondRegistrationUnderAKeyInUseEndsEmpty) {
  auto first = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  auto second = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  const quvo::ReadAllResult secondResult = quvo::ReadAll(*second);
  EXPECT_TRUE(secondResult.bytes.empty());
  receiver->HandlePacket(Answer(2, {"ab"})[0]);
  EXPECT_EQ(quvo::ReadAll(*first).bytes, "ab");
}

TEST_F(ReceiverFixture, UnknownMessagePurgesAbandonedHandlers) {
  auto abandoned = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  auto kept = Receiver::Expect(receiver, kRoute, 3, std::nullopt);
  // Letting go of the reader leaves its registration behind until the purge. Were key 2 still in
  // use, `reused` would end empty; `kept` shows that live registrations survive.
  abandoned.reset();
  receiver->HandlePacket(Answer(99, {"x"})[0]);  // nobody expects it; it purges message 2
  auto reused = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  for (const Packet& packet : Answer(2, {"new"})) {
    receiver->HandlePacket(packet);
  }
  EXPECT_EQ(quvo::ReadAll(*reused).bytes, "new");
  receiver->HandlePacket(Answer(3, {"kept"})[0]);
  EXPECT_EQ(quvo::ReadAll(*kept).bytes, "kept");
}

TEST_F(ReceiverFixture, RouteTagIsPartOfTheKey) {
  auto reader = Receiver::Expect(receiver, FourCharCode("KERN"), 2, std::nullopt);
  receiver->HandlePacket(Answer(2, {"for HTTP"})[0]);
  // The packet with the same id went to another route, so only this close ends the reader and lets
  // ReadAll return.
  receiver->CloseAll();
  const quvo::ReadAllResult result = quvo::ReadAll(*reader);
  EXPECT_TRUE(result.failed);
  EXPECT_TRUE(result.bytes.empty());
}

TEST_F(ReceiverFixture, CloseAllFailsPendingAnswersAndDropsLaterPackets) {
  auto reader = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  const auto packets = Answer(2, {"ab", "cd"});
  receiver->HandlePacket(packets[0]);
  receiver->CloseAll();
  // This packet would have completed the answer; after the close it must not turn the failure into
  // a success.
  receiver->HandlePacket(packets[1]);
  const quvo::ReadAllResult result = quvo::ReadAll(*reader);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.bytes, "ab");
}

// A close on another thread while the delivery thread hands over last packets:
// under the address sanitizer a use of a released pusher would show here.
TEST_F(ReceiverFixture, CloseAllRacingTheLastPacketIsSafe) {
  constexpr std::uint32_t kMessages = 300;
  std::vector<std::unique_ptr<quvo::Streamable>> readers;
  for (std::uint32_t id = 0; id < kMessages; ++id) {
    readers.push_back(Receiver::Expect(receiver, kRoute, id, std::nullopt));
  }
  std::atomic<bool> go{false};
  std::thread delivery([&] {
    while (!go) {
    }
    for (std::uint32_t id = 0; id < kMessages; ++id) {
      receiver->HandlePacket(Answer(id, {"last"})[0]);
    }
  });
  go = true;
  receiver->CloseAll();
  delivery.join();
  for (auto& reader : readers) {
    const quvo::ReadAllResult result = quvo::ReadAll(*reader);
    // Either thread may win for each id: delivered whole, the answer is "last"; closed first, it
    // fails with at most those 4 bytes.
    EXPECT_TRUE(result.failed ? result.bytes.size() <= 4 : result.bytes == "last");
  }
}

TEST_F(ReceiverFixture, SilenceFailsTheReadAfterItsTimeOut) {
  platform::TestClock clock;
  platform::ScopedProcessClock useClock(clock);
  auto reader = Receiver::Expect(receiver, kRoute, 2, 15.0);
  receiver->HandlePacket(Answer(2, {"ab", "cd"})[0]);
  auto result = std::async(std::launch::async, [&] { return quvo::ReadAll(*reader); });
  // The clock must not move before the reading thread sleeps on it, or the wait could begin at a
  // later time.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.AdvanceMilliseconds(14'999);
  // With 14,999 of the 15,000 ms gone the reader must still be asleep; the last millisecond ends
  // its wait.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.AdvanceMilliseconds(1);
  const quvo::ReadAllResult read = result.get();
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.bytes, "ab");
}

TEST_F(ReceiverFixture, RingBlocksAreDeliveredWhenTheyHoldTheirWholePacket) {
  auto reader = Receiver::Expect(receiver, kRoute, 2, std::nullopt);
  const auto packets = Answer(2, {"ab", "cd"});
  unsigned char block[4096] = {};
  // The packet fills 22 bytes, 20 of header and 2 of payload; the zeros after it in the block must
  // be ignored.
  std::memcpy(block, packets[0].Bytes(), packets[0].WireSize());
  DeliverResponseBlock(*receiver, block, sizeof block);
  DeliverResponseBlock(*receiver, packets[1].Bytes(), packets[1].WireSize() - 1);  // cut short: dropped
  receiver->CloseAll();
  const quvo::ReadAllResult result = quvo::ReadAll(*reader);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.bytes, "ab");
}

TEST(DeviceCommandSenderTest, SendsEachPacketAsCommand128WithItsWireLength) {
  std::vector<std::pair<std::uint32_t, std::string>> commands;
  DeviceCommandSender sender([&](std::uint8_t command, const void* bytes, std::uint32_t length) {
    commands.emplace_back(command, std::string(static_cast<const char*>(bytes), length));
    return true;
  });
  auto packet = std::make_unique<Packet>(Answer(2, {"abc"})[0]);
  // Copied before Send takes the packet away.
  const std::string wire(reinterpret_cast<const char*>(packet->Bytes()), packet->WireSize());
  sender.Send(std::move(packet));
  // A null packet must produce no command, hence the single entry expected below.
  sender.Send(nullptr);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, 128u);
  EXPECT_EQ(commands[0].second, wire);
  EXPECT_EQ(commands[0].second.size(), 23u);
}

}  // namespace
}  // namespace HTTPProxy
