// How the USB stream's output mirrors its input packet for packet, and where
// the engine joins the stream when it synchronises.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "WDM/USBSyncPoint.h"

namespace {

constexpr USBD_STATUS kLate = USBD_STATUS_ISO_NOT_ACCESSED_LATE;

// An output packet left empty for an input packet the bus never brought (the
// first ones of a stream whose start was held up, or those of a stall) made
// the interface play that many frames fewer than its clock ran, for the rest
// of the stream: its output ring's lead of 64 frames went down by six frames
// a packet, and ten such packets broke the played-back sine at every
// microframe for a whole minute. An empty input packet (the interface's input
// stopped) is no different.
TEST(USBOutputPackets, MirrorTheInputLengthsAndCarryTheClocksFramesForAnErroredOrEmptyOne) {
  struct Case {
    const char* what;
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> input;
    std::vector<ULONG> lengths;
  };
  // 48 kHz stereo: 42-byte packets of seven frames, or six as the clock drifts;
  // 36 bytes (six frames) a microframe at the nominal rate.
  constexpr ULONG kNominal = 36;
  const Case cases[] = {
      {"full and short packets", {{0, 42, 0}, {42, 36, 0}, {84, 42, 0}}, {42, 36, 42}},
      {"an errored packet as the one before it", {{0, 42, 0}, {42, 42, kLate}, {84, 36, 0}}, {42, 42, 36}},
      {"errored packets before the first whole one as that one",
       {{0, 0, kLate}, {42, 0, kLate}, {84, 42, 0}, {126, 0, kLate}},
       {42, 42, 42, 42}},
      {"a request with no whole packet at the nominal rate", {{0, 0, kLate}, {42, 0, kLate}}, {kNominal, kNominal}},
      {"a length beyond the packet", {{0, 60, 0}}, {42}},
      // The interface sent no frames (its input stopped) while its clock ran on.
      {"an empty packet as the one before it", {{0, 42, 0}, {42, 0, 0}, {84, 36, 0}}, {42, 42, 36}},
  };
  for (const Case& c : cases) {
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> output(c.input.size());
    const ULONG sum = MirrorPacketLengths(c.input.data(), output.data(), ULONG(c.input.size()), 42, kNominal);
    ULONG offset = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
      EXPECT_EQ(output[i].Length, c.lengths[i]) << c.what << " packet " << i;
      EXPECT_EQ(output[i].Offset, offset) << c.what << " packet " << i << ": packets lie back to back";
      offset += c.lengths[i];
    }
    EXPECT_EQ(sum, offset) << c.what;
  }
}

TEST(USBSyncPoint, PlacesBothPositionsInsideTheirRings) {
  // 48 kHz stereo, 256-frame periods (512 samples, 1536 bytes), safety offsets
  // of 32 frames; the counter at 10 MHz; a pass of 10000 frames.
  const USBSyncShape shape{10'000'000, 48000, 2, 256, 32, 32, 144000};
  constexpr LONGLONG kNow = 1'000'000'000;
  constexpr LONGLONG kMs = 10'000;
  struct Case {
    const char* what;
    LONGLONG passStartFromNow;
    LONGLONG inputStartBeforeNow;
    ULONG bytesUsed;
    LONGLONG engineFrames;
    ULONG output;
    ULONG input;
    bool aligned;
  };
  const Case cases[] = {
      // 480 frames before the pass; the input's period ended 288 frames before the 4800 that arrived.
      {"pass ahead", 10 * kMs, 100 * kMs, 60000, 50000 - 480, 60000 - 6 * 480 + 6 * 32, 6 * (4800 - 256 - 32), true},
      {"pass start behind now", -5 * kMs, 100 * kMs, 60000, 50000 + 240, 6 * 240 + 6 * 32, 6 * (4800 - 256 - 32), true},
      {"input ring holding just a period and its safety", 10 * kMs, 6 * kMs, 60000, 50000 - 480,
       60000 - 6 * 480 + 6 * 32, 0, true},
      {"pass of a partial frame", 10 * kMs, 100 * kMs, 60001, 50000 - 480, 60001 - 6 * 480 + 6 * 32,
       6 * (4800 - 256 - 32), false},
  };
  for (const Case& c : cases) {
    const USBOutputTiming timing{kNow + c.passStartFromNow, 208'333'333, 50000, c.bytesUsed};
    const auto point = PlaceSyncPoint(timing, kNow - c.inputStartBeforeNow, kNow, shape);
    ASSERT_TRUE(point.has_value()) << c.what;
    EXPECT_EQ(point->engineFrames, c.engineFrames) << c.what;
    EXPECT_EQ(point->outputPosition, c.output) << c.what;
    EXPECT_EQ(point->inputPosition, c.input) << c.what;
    EXPECT_EQ(point->aligned, c.aligned) << c.what;
  }
}

TEST(USBSyncPoint, WaitsForAPassAndAPeriodOfInput) {
  const USBSyncShape shape{10'000'000, 48000, 2, 256, 32, 32, 144000};
  constexpr LONGLONG kNow = 1'000'000'000;
  constexpr LONGLONG kMs = 10'000;
  constexpr USBOutputTiming kPass{kNow + 10 * kMs, 208'333'333, 50000, 60000};
  struct Case {
    const char* what;
    USBOutputTiming timing;
    LONGLONG inputStartBeforeNow;
  };
  // A period and its safety are 288 frames: 6 ms at 48 kHz.
  const Case cases[] = {{"no pass yet", {0, 0, 0, 0}, 100 * kMs},
                        {"no input yet", kPass, kNow},
                        {"an empty pass", {kNow + 10 * kMs, 208'333'333, 0, 0}, 100 * kMs},
                        {"input short of a period and its safety", kPass, 6 * kMs - 1}};
  for (const Case& c : cases) {
    EXPECT_FALSE(PlaceSyncPoint(c.timing, kNow - c.inputStartBeforeNow, kNow, shape).has_value()) << c.what;
  }
}

// A stream the engine ran periods on, taken up again: the point placed now
// moves on to the grid's next period not yet begun, and the periods of the
// grid gone by meanwhile are lost. 48 kHz stereo, 256-frame periods.
TEST(USBSyncPoint, ATakenUpStreamKeepsItsPeriodGrid) {
  const USBSyncShape shape{10'000'000, 48000, 2, 256, 32, 32, 144000};
  struct Case {
    const char* what;
    LONGLONG placedFrames;  // the engine frame count the point was placed at
    LONGLONG nextPeriod;    // where the grid's next period begins
    LONGLONG movedFrames;   // where the point lands
    std::optional<ULONG> lost;
  };
  const Case cases[] = {
      {"on the grid's next period", 10'000, 10'000, 10'000, 0u},
      {"a little before it: it waits for it", 9'900, 10'000, 10'000, 0u},
      {"a little after it: that one is gone by", 10'001, 10'000, 10'256, 1u},
      {"ten periods and a bit on", 10'000 + 10 * 256 + 3, 10'000, 10'000 + 11 * 256, 11u},
      {"more than a period before the grid: another stream", 9'000, 10'000, 9'000, std::nullopt},
  };
  for (const Case& c : cases) {
    USBSyncPoint point{c.placedFrames, 6000, 12000, true};
    const std::optional<ULONG> lost = MoveOntoPeriodGrid(point, c.nextPeriod, 60000, shape);
    EXPECT_EQ(lost, c.lost) << c.what;
    EXPECT_EQ(point.engineFrames, c.movedFrames) << c.what;
    const LONGLONG movedBytes = 6 * (c.movedFrames - c.placedFrames);
    EXPECT_EQ(point.outputPosition, ULONG((6000 + movedBytes) % 60000)) << c.what << ": the output moves with it";
    EXPECT_EQ(point.inputPosition, ULONG((12000 + movedBytes) % 144000)) << c.what << ": and so does the input";
  }
}

// A timer-paced engine taking its stream up again runs the periods of its
// grid gone by whose input the ring holds whole: the point moves back over
// them, both positions with it. 48 kHz stereo, 256-frame periods of 1536 bytes.
TEST(USBSyncPoint, ATakenUpStreamRunsThePeriodsGoneByWhoseInputTheRingHolds) {
  const USBSyncShape shape{10'000'000, 48000, 2, 256, 32, 32, 144000};
  struct Case {
    const char* what;
    ULONG goneBy;  // periods of the grid gone by
    ULONG input;   // where the point's input begins in the ring
    ULONG back;    // periods it moves back
  };
  const Case cases[] = {
      {"more gone by than the ring holds", 10, 3 * 1536 + 100, 3},
      {"fewer gone by than the ring holds", 2, 5 * 1536, 2},
      {"the ring holding less than a period before the point", 4, 1000, 0},
      {"none gone by", 0, 5 * 1536, 0},
  };
  for (const Case& c : cases) {
    USBSyncPoint point{10'000, 3000, c.input, true};
    EXPECT_EQ(MoveBackOverWholeInput(point, c.goneBy, 60000, shape), c.back) << c.what;
    EXPECT_EQ(point.engineFrames, 10'000 - LONGLONG(c.back) * 256) << c.what;
    EXPECT_EQ(point.inputPosition, c.input - c.back * 1536) << c.what;
    EXPECT_EQ(point.outputPosition, ULONG((3000 + 60000 - LONGLONG(c.back) * 1536 % 60000) % 60000))
        << c.what << ": the output moves with it, round the pass";
  }
}

}  // namespace
