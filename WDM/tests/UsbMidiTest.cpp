/*
 * Checks the conversion of MIDI bytes to four-byte USB-MIDI packets and back, and the byte queue
 * the decoder fills. The encoding cases feed the same bytes to a fresh encoder twice, whole and
 * one at a time, and compare the packets as hex text. The decoding cases send packets through a
 * MidiByteQueue and read the bytes out with Peek. A test that needs a queue makes its TestKernel
 * first, so that the kernel outlives the queue.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WDM/MidiByteQueue.h"
#include "WDM/UsbMidiPackets.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace wdm_test {
namespace {

using platform::kernel::testing::TestKernel;
using Bytes = std::vector<UCHAR>;

// Every packet the encoder gives for the bytes, fed in one piece.
std::vector<UsbMidiPacket> EncodeAll(UsbMidiEncoder& encoder, const Bytes& bytes) {
  std::vector<UsbMidiPacket> packets;
  int offset = 0;
  // One call gives at most one packet and returns how many bytes it took, so the rest is offered
  // again from the new offset. A call that leaves ready false adds nothing; an unfinished message
  // stays in the encoder, which the caller owns.
  while (offset < static_cast<int>(bytes.size())) {
    bool ready = false;
    UsbMidiPacket packet{};
    offset += UsbMidiEncode(encoder, bytes.data() + offset, static_cast<int>(bytes.size()) - offset, &ready, &packet);
    if (ready) packets.push_back(packet);
  }
  return packets;
}

std::string Hex(const std::vector<UsbMidiPacket>& packets) {
  std::string text;
  char piece[16];
  for (const auto& packet : packets) {
    // The separator is left out while the text is empty. A piece is at most 3 + 11 characters and
    // the terminator, 15 of the 16 bytes.
    std::snprintf(piece, sizeof piece, "%s%02X %02X %02X %02X", text.empty() ? "" : " | ", packet[0], packet[1],
                  packet[2], packet[3]);
    text += piece;
  }
  return text;
}

struct EncodeCase {
  const char* name;
  Bytes bytes;
  const char* packets;
};

class UsbMidiEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UsbMidiEncoding, GivesThePackets) {
  UsbMidiEncoder encoder;
  EXPECT_EQ(GetParam().packets, Hex(EncodeAll(encoder, GetParam().bytes)));
}

TEST_P(UsbMidiEncoding, GivesTheSamePacketsFedOneByteAtATime) {
  UsbMidiEncoder encoder;
  std::vector<UsbMidiPacket> packets;
  for (UCHAR byte : GetParam().bytes) {
    // The encoder lives across these calls, so running status and half-built packets must survive
    // from one byte to the next.
    for (const auto& packet : EncodeAll(encoder, {byte})) packets.push_back(packet);
  }
  EXPECT_EQ(GetParam().packets, Hex(packets));
}

// The low digit of a packet's first byte gives its kind: 4 is three sysex bytes with more to come,
// while 5, 6 and 7 end a sysex with one, two or three bytes, the rest zero. A clock goes out at
// once, ahead of the message it interrupts. A cut note is dropped, but a cut sysex still sends the
// bytes it held, such as the lone 03 in 05 03 00 00.
INSTANTIATE_TEST_SUITE_P(
    Driver, UsbMidiEncoding,
    ::testing::Values(
        EncodeCase{"NoteOnThenRunningStatus", {0x90, 0x3C, 0x64, 0x3C, 0x00}, "09 90 3C 64 | 09 90 3C 00"},
        EncodeCase{"ProgramChangeThenRunningStatus", {0xC5, 0x07, 0x08}, "0C C5 07 00 | 0C C5 08 00"},
        EncodeCase{"SysexOfSixBytes", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, "04 F0 7E 7F | 07 09 01 F7"},
        EncodeCase{"SysexOfThreeBytes", {0xF0, 0x01, 0xF7}, "07 F0 01 F7"},
        EncodeCase{"EmptySysex", {0xF0, 0xF7}, "06 F0 F7 00"},
        EncodeCase{"SysexEndingOnAPacketBoundary", {0xF0, 0x01, 0x02, 0xF7}, "04 F0 01 02 | 05 F7 00 00"},
        EncodeCase{"TuneRequest", {0xF6}, "05 F6 00 00"}, EncodeCase{"ClockBetweenMessages", {0xF8}, "0F F8 00 00"},
        EncodeCase{"NoteOnCutByNoteOff", {0x90, 0x3C, 0x80, 0x3C, 0x00}, "08 80 3C 00"},
        EncodeCase{"StrayDataAndUndefinedDropped", {0x3C, 0xF4, 0x40, 0xB0, 0x07, 0x64}, "0B B0 07 64"},
        EncodeCase{"SongPositionAndSelect", {0xF2, 0x10, 0x20, 0xF3, 0x05}, "03 F2 10 20 | 02 F3 05 00"},
        EncodeCase{"ClockInsideANoteKeepsTheNote", {0x90, 0x3C, 0xF8, 0x64}, "0F F8 00 00 | 09 90 3C 64"},
        EncodeCase{
            "ClockInsideSysexKeepsTheSysex", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, "0F F8 00 00 | 04 F0 01 02 | 05 F7 00 00"},
        EncodeCase{"StatusClosesAnUnterminatedSysex", {0xF0, 0x01, 0x90, 0x3C, 0x64}, "06 F0 01 00 | 09 90 3C 64"},
        EncodeCase{"StatusAfterAFullSysexPacket", {0xF0, 0x01, 0x02, 0xC1, 0x05}, "04 F0 01 02 | 0C C1 05 00"},
        EncodeCase{
            "SysexCutBySysex", {0xF0, 0x01, 0x02, 0x03, 0xF0, 0x04, 0xF7}, "04 F0 01 02 | 05 03 00 00 | 07 F0 04 F7"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
  const char* name;
  Bytes packets;
  Bytes bytes;
};

class UsbMidiDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UsbMidiDecoding, QueuesTheMidiBytes) {
  TestKernel kernel;
  MidiByteQueue queue(64);
  const auto& packets = GetParam().packets;
  EXPECT_EQ(static_cast<int>(GetParam().bytes.size()), UsbMidiDecode(packets.data(), packets.size(), queue));
  Bytes out(64);
  // Cutting the buffer to the count Peek returns makes the comparison check the length as well.
  out.resize(queue.Peek(out.data(), 64));
  EXPECT_EQ(GetParam().bytes, out);
}

// The high digit of the first byte is the cable: 3F is cable 3, kind F, one byte. Of the six bytes
// in the partial case, just the first four make a packet.
INSTANTIATE_TEST_SUITE_P(
    Driver, UsbMidiDecoding,
    ::testing::Values(
        DecodeCase{
            "ControlAndNote", {0x0B, 0xB0, 0x07, 0x64, 0x09, 0x90, 0x3C, 0x00}, {0xB0, 0x07, 0x64, 0x90, 0x3C, 0x00}},
        DecodeCase{"ReservedCinGivesNothing", {0x01, 0x90, 0x3C, 0x64}, {}},
        DecodeCase{"CableNumberIgnored", {0x3F, 0xF8, 0x00, 0x00, 0x25, 0xF7, 0, 0}, {0xF8, 0xF7}},
        DecodeCase{"PartialPacketIgnored", {0x0C, 0xC5, 0x07, 0x00, 0x09, 0x90}, {0xC5, 0x07}},
        DecodeCase{"SysexPieces", {0x04, 0xF0, 0x7E, 0x7F, 0x06, 0x09, 0xF7, 0x00}, {0xF0, 0x7E, 0x7F, 0x09, 0xF7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbMidiDecoding, DropsWholePacketsThatDoNotFitAndCountsThem) {
  TestKernel kernel;
  MidiByteQueue queue(5);
  // The first note leaves two of the five bytes free, too few for the second. The clock and start
  // bytes after it still fit and fill the queue, so a drop does not end the decoding.
  Bytes packets = {0x09, 0x90, 0x3C, 0x64, 0x09, 0x90, 0x3E, 0x64, 0x0F, 0xF8, 0, 0, 0x0F, 0xFA, 0, 0};
  ULONG dropped = 0;
  EXPECT_EQ(5, UsbMidiDecode(packets.data(), packets.size(), queue, &dropped));
  EXPECT_EQ(1u, dropped);
  Bytes out(8);
  out.resize(queue.Peek(out.data(), 8));
  EXPECT_EQ((Bytes{0x90, 0x3C, 0x64, 0xF8, 0xFA}), out) << "the second note is dropped whole, never cut";
}

TEST(MidiByteQueue, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  TestKernel kernel;
  {
    MidiByteQueue queue(8);
    ASSERT_TRUE(queue.IsValid());
    UCHAR in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(queue.Append(in, 6));
    // Leaves 5 and 6, so the next six bytes fill the queue to exactly eight.
    queue.Consume(4);
    EXPECT_TRUE(queue.Append(in, 6)) << "wraps round the end of the storage";
    EXPECT_FALSE(queue.Append(in, 1)) << "full: nothing stored";
    UCHAR out[10] = {};
    EXPECT_EQ(8u, queue.Peek(out, 10));
    EXPECT_EQ((Bytes{5, 6, 1, 2, 3, 4, 5, 6}), Bytes(out, out + 8));
    // Consuming more than is held just empties the queue, and the append after it still works.
    queue.Consume(100);
    EXPECT_FALSE(queue.HasData());
    EXPECT_TRUE(queue.Append(in, 3));
    queue.Clear();
    EXPECT_EQ(0u, queue.Peek(out, 10));
  }
  // The inner block has destroyed the queue by now, so storage it still held would show up here.
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
}

}  // namespace
}  // namespace wdm_test
