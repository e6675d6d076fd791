// The device side of the command protocol: replies echo the header and end
// with it, the host's settings are kept, proxy packets come as one unsolicited
// message followed by reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hardware/protocol/DeviceCore.h"

namespace hardware::protocol {
namespace {

// Builds a well-formed command. The length field counts the header too, so a 3-byte payload gives
// 7; unlike a reply, a command does not repeat its header at the end.
Bytes Command(uint8_t token, uint8_t code, const Bytes& payload = {}) {
  Bytes packet(payload.size() + 4);
  packet[0] = token;
  packet[1] = code;
  packet[2] = static_cast<uint8_t>(packet.size());
  packet[3] = static_cast<uint8_t>(packet.size() >> 8);
  std::copy(payload.begin(), payload.end(), packet.begin() + 4);
  return packet;
}

std::optional<Bytes> Send(DeviceCore& core, const Bytes& packet) { return core.HandleCommand(packet.data(), packet.size()); }

TEST(DeviceCoreTest, ReplyEchoesTokenAndEndsWithTheHeader) {
  DeviceCore core("ABCDEF0123456789");
  auto reply = Send(core, Command(0x22, kReadUID));
  ASSERT_TRUE(reply);
  // The 16 identifier bytes sit between two 4-byte headers, 24 in all, and the length field
  // checked below counts both headers.
  ASSERT_EQ(reply->size(), 16u + 8u);
  EXPECT_EQ((*reply)[0], 0x22);
  EXPECT_EQ((*reply)[1], kReadUID);
  EXPECT_EQ((*reply)[2] | ((*reply)[3] << 8), 24);
  EXPECT_EQ(std::string(reply->begin() + 4, reply->begin() + 20), "ABCDEF0123456789");
  EXPECT_TRUE(std::equal(reply->begin(), reply->begin() + 4, reply->end() - 4));
}

TEST(DeviceCoreTest, MalformedPacketsGetNoReply) {
  DeviceCore core("ABCDEF0123456789");
  // In turn: shorter than a header, a declared length of 3 that cannot hold the header, and a
  // declared 9 when 5 bytes arrived.
  const Bytes cases[] = {Bytes{0x22, 1}, Bytes{0x22, 1, 3, 0}, Bytes{0x22, 1, 9, 0, 0}};
  for (const Bytes& packet : cases) EXPECT_FALSE(Send(core, packet));
}

TEST(DeviceCoreTest, KeepsWhatTheHostSaid) {
  DeviceCore core("ABCDEF0123456789");
  Send(core, Command(0x22, kResetHostCommands));
  // The hello must be exactly eight bytes, the size of the stored announcement, or it would be
  // ignored.
  Send(core, Command(0x23, kHostHello, {'Q', 'U', 'V', 'O', 'H', 'O', 'S', 'T'}));
  Send(core, Command(0x24, kSetInterruptInterval, {0x20, 0, 0, 0}));
  Bytes tables(20, 0);
  tables[0] = 0x00;
  tables[1] = 0x10;  // input table 0x1000
  // Byte 15 is the top byte of the second 64-bit field (bytes 8 to 15), so this one value pins
  // both the field's offset and its byte order.
  tables[15] = 0x01;  // output table 0x0100_0000_0000_0000
  tables[16] = 0x00;
  tables[17] = 0x02;  // 512
  tables[18] = 0x40;
  tables[19] = 0x20;  // 0x2040
  Send(core, Command(0x25, kSetDMATables, tables));
  // Has to come after the tables: a start without them leaves audioRunning false.
  Send(core, Command(0x26, kStartAudioDMA));
  HostState state = core.State();
  EXPECT_EQ(state.resets, 1u);
  EXPECT_TRUE(state.helloReceived);
  EXPECT_EQ(state.interruptInterval, 32u);
  ASSERT_TRUE(state.dmaTables);
  EXPECT_EQ(state.dmaTables->inputTable, 0x1000u);
  EXPECT_EQ(state.dmaTables->outputTable, 0x0100000000000000ULL);
  EXPECT_EQ(state.dmaTables->inputFirstBlock, 512);
  EXPECT_EQ(state.dmaTables->outputFirstBlock, 0x2040);
  EXPECT_TRUE(state.audioRunning);
  Send(core, Command(0x27, kHostStop));
  EXPECT_FALSE(core.State().audioRunning);
}

TEST(DeviceCoreTest, TheAudioWatcherHearsOfEachStartAndStopOfAudioDMAOnceTheStateShowsIt) {
  DeviceCore core("ABCDEF0123456789");
  std::vector<bool> runningWhenCalled;
  // The watcher calls State(), which takes the core's state lock, so this also depends on the
  // watcher being called after that lock is released.
  core.SetAudioWatcher([&] { runningWhenCalled.push_back(core.State().audioRunning); });
  Send(core, Command(0x22, kSetInterruptInterval, {0x20, 0, 0, 0}));
  // Any 20 bytes will do as tables, but without them both starts below would be recorded as false.
  Send(core, Command(0x23, kSetDMATables, Bytes(20, 1)));
  EXPECT_TRUE(runningWhenCalled.empty()) << "settings alone start nothing";
  Send(core, Command(0x24, kStartAudioDMA));
  Send(core, Command(0x25, kStopAudioDMA));
  Send(core, Command(0x26, kStartAudioDMA));
  // Host stop ends audio too, so it counts as the fourth call beside the explicit start, stop and
  // start.
  Send(core, Command(0x27, kHostStop));
  EXPECT_EQ((std::vector<bool>{true, false, true, false}), runningWhenCalled);
  core.SetAudioWatcher({});
  // The start still takes effect in the core, but with the watcher removed the count stays at
  // four.
  Send(core, Command(0x28, kStartAudioDMA));
  EXPECT_EQ(4u, runningWhenCalled.size());
}

TEST(DeviceCoreTest, ProxyPacketsComeAsOneMessageThenReads) {
  DeviceCore core("ABCDEF0123456789");
  // Filling with ones makes the length field at 18 read 0x0101, or 257. It is compared with zero
  // and not with the real size, so the packet counts as having a payload.
  auto message = core.QueueProxyPacket(Bytes(20, 1));
  ASSERT_TRUE(message);
  // The mask keeps the top two bits: bit 7 marks an unsolicited message and bit 6 is clear. The
  // six counter bits are left unchecked.
  EXPECT_EQ((*message)[0] & 0xC0, 0x80);
  EXPECT_EQ((*message)[1], kSubtypeHTTPProxy);
  EXPECT_EQ(message->size(), 28u);
  // The first packet opened a chain, so this one waits in the queue for a read.
  EXPECT_FALSE(core.QueueProxyPacket(Bytes(24, 2)));

  auto read = Send(core, Command(0x22, kHTTPProxyRead));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 24u + 8u);
  EXPECT_EQ((*read)[4], 2);
  // Reading the empty queue gives two bare headers, 8 bytes, and that reply is what ends the
  // chain.
  auto end = Send(core, Command(0x23, kHTTPProxyRead));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->size(), 8u);
  // The chain ended: the next packet is announced again.
  EXPECT_TRUE(core.QueueProxyPacket(Bytes(20, 3)));
}

// Makes the 20-byte proxy header with its length field at 18 filled in truthfully, so a payload of
// 0 gives a packet that ends a chain.
Bytes ProxyPacketWithPayload(uint16_t payload) {
  Bytes packet(20 + payload, 0);
  packet[18] = static_cast<uint8_t>(payload);
  packet[19] = static_cast<uint8_t>(payload >> 8);
  return packet;
}

TEST(DeviceCoreTest, PacketWithoutPayloadEndsTheChainAndIsAnnouncedAfresh) {
  DeviceCore core("ABCDEF0123456789");
  ASSERT_TRUE(core.QueueProxyPacket(ProxyPacketWithPayload(4)));
  EXPECT_FALSE(core.QueueProxyPacket(ProxyPacketWithPayload(0)));  // an abort
  EXPECT_FALSE(core.QueueProxyPacket(ProxyPacketWithPayload(2)));

  auto read = Send(core, Command(0x22, kHTTPProxyRead));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 8u);  // the empty packet is not handed to a read
  // The read ended the chain but left the empty packet at the front, so it goes out now as the
  // start of a new chain: 20 bytes plus two headers.
  auto announcement = core.TakeAnnouncement();
  ASSERT_TRUE(announcement);
  EXPECT_EQ(announcement->size(), 20u + 8u);
  EXPECT_FALSE(core.TakeAnnouncement());  // a chain runs again

  auto next = Send(core, Command(0x23, kHTTPProxyRead));
  ASSERT_TRUE(next);
  // The packet behind the abort was kept and follows by read: 20 header bytes, 2 of payload and 8
  // of framing make 30.
  EXPECT_EQ(next->size(), 22u + 8u);
}

TEST(DeviceCoreTest, ProxyRequestsReachTheHandler) {
  DeviceCore core("ABCDEF0123456789");
  Bytes seen;
  core.SetProxyRequestHandler([&](const Bytes& packet) { seen = packet; });
  // The handler gets the payload without the 4-byte command header and has run by the time Send
  // returns, so the check needs no waiting.
  Send(core, Command(0x22, kHTTPProxyRequest, {9, 8, 7}));
  EXPECT_EQ(seen, (Bytes{9, 8, 7}));
}

}  // namespace
}  // namespace hardware::protocol
