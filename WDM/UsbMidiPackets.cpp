/*
 * Converts between a MIDI byte stream and four-byte USB-MIDI packets. For encoding, Feed looks up
 * each byte in a table by byte value and current state, and the entry gives the action, the next
 * state and whether a packet is finished. Encode repeats this until a packet is ready or the input
 * ends. The state and the partly built packet live in the encoder, so a message may be split over
 * several calls. Decoding keeps no state: each packet's code index gives its byte count.
 */
#include "WDM/UsbMidiPackets.h"

#include "WDM/DebugLog.h"

namespace {

using Action = UsbMidiEncoder::Action;
using Transition = UsbMidiEncoder::Transition;
using Row = std::array<Transition, UsbMidiEncoder::kStateCount>;

constexpr UCHAR kSysexStartByte = 0xF0;
constexpr UCHAR kSysexEndByte = 0xF7;
constexpr UCHAR kCinSysexContinues = 0x4;
constexpr UCHAR kCinSingleByte = 0xF;

constexpr Transition Go(Action action, UCHAR next) { return {action, false, next}; }
constexpr Transition Done(Action action, UCHAR next) { return {action, true, next}; }

// One row per byte class; columns are the states 0 to 9.
constexpr Row kDataRow = {Go(Action::kStray, 0),     Done(Action::kData, 3), Go(Action::kData, 4),
                          Done(Action::kRunning, 3), Done(Action::kData, 5), Go(Action::kRunning, 4),
                          Done(Action::kData, 0),    Go(Action::kData, 8),   Done(Action::kData, 0),
                          Go(Action::kSysexData, 9)};

// A status byte's row: it starts its message from idle or running status,
// cuts an unfinished message short, and lands in the sysex column as given.
constexpr Row StatusRow(Action start, UCHAR next, bool completes) {
  Transition begin{start, completes, next};
  Transition abort = Go(Action::kAbort, 0);
  return {begin, abort, abort, begin, abort, begin, abort, abort, abort, Go(Action::kDrop, next)};
}

constexpr Row kChannel3Row = StatusRow(Action::kStatus, 2, false);
constexpr Row kChannel2Row = StatusRow(Action::kStatus, 1, false);
constexpr Row kCommon2Row = StatusRow(Action::kCommon, 6, false);
constexpr Row kCommon3Row = StatusRow(Action::kCommon, 7, false);
constexpr Row kCommon1Row = StatusRow(Action::kCommon, 0, true);
constexpr Row kSysexStartRow = StatusRow(Action::kSysexStart, 9, false);

constexpr Row kSysexEndRow = [] {
  // Outside System Exclusive an end byte makes no packet, and it ends running status by going to
  // state 0.
  Row row = StatusRow(Action::kIgnore, 0, false);
  row[9] = Done(Action::kSysexEnd, 0);
  return row;
}();

constexpr Row kRealtimeRow = [] {
  Row row{};
  // Each state leads back to itself, so the interrupted message keeps its place.
  for (UCHAR state = 0; state < UsbMidiEncoder::kStateCount; ++state) row[state] = Done(Action::kRealtime, state);
  return row;
}();

constexpr Row kUndefinedRow = [] {
  Row row = StatusRow(Action::kIgnore, 0, false);
  row[5] = Go(Action::kAbort, 0);
  row[9] = Go(Action::kDrop, 0);
  return row;
}();

const Row& RowFor(UCHAR byte) {
  if (byte < 0x80) return kDataRow;
  // 0x80 to 0xBF and 0xE0 to 0xEF take two data bytes, 0xC0 to 0xDF only one.
  if (byte < 0xC0 || (byte >= 0xE0 && byte < 0xF0)) return kChannel3Row;
  if (byte < 0xE0) return kChannel2Row;
  switch (byte) {
    case 0xF0:
      return kSysexStartRow;
    case 0xF1:
    case 0xF3:
      return kCommon2Row;
    case 0xF2:
      return kCommon3Row;
    case 0xF6:
      return kCommon1Row;
    case 0xF7:
      return kSysexEndRow;
    case 0xF4:
    case 0xF5:
    case 0xF9:
    case 0xFD:
      return kUndefinedRow;
    default:
      return kRealtimeRow;
  }
}

UCHAR CommonCin(UCHAR status) {
  if (status == 0xF2) return 0x3;
  if (status == 0xF6) return 0x5;
  return 0x2;
}

}  // namespace

ULONG UsbMidiBytesForCin(UCHAR cin) {
  static constexpr UCHAR kBytes[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
  // The mask drops the cable number in the upper half, so packets of any cable are decoded alike.
  return kBytes[cin & 0x0F];
}

UsbMidiEncoder::UsbMidiEncoder() {
  for (int byte = 0; byte < 256; ++byte) fTable[byte] = RowFor(static_cast<UCHAR>(byte));
}

void UsbMidiEncoder::ClearPacket() {
  fPacket = {};
  // Byte 0 is kept for the code index, so MIDI bytes start at 1. Zeroing the packet leaves unused
  // bytes zero.
  fPosition = 1;
}

int UsbMidiEncoder::Encode(const UCHAR* bytes, int length, bool* packetReady, UsbMidiPacket* packet) {
  *packetReady = false;
  int consumed = 0;
  while (consumed < length) {
    Step step = Feed(bytes[consumed], packet);
    // This cannot loop forever: the byte is retried in state 0, and no row has kAgain's or
    // kReadyAgain's action in that column.
    if (step == Step::kAgain) continue;
    if (step == Step::kReadyAgain) {
      *packetReady = true;
      // The current byte is not counted, so the caller must pass it again. A call can therefore
      // consume nothing and still have a packet ready.
      return consumed;
    }
    ++consumed;
    if (step == Step::kReady) {
      *packetReady = true;
      return consumed;
    }
  }
  return consumed;
}

// One byte through the table. kAgain and kReadyAgain leave the byte to be
// handled again from the idle state.
UsbMidiEncoder::Step UsbMidiEncoder::Feed(UCHAR byte, UsbMidiPacket* out) {
  const Transition& entry = fTable[byte][fState];
  switch (entry.action) {
    case Action::kRealtime:
      // Real-time bytes may fall inside any message; they leave at once and
      // the message under assembly carries on.
      *out = {kCinSingleByte, byte, 0, 0};
      return Step::kReady;
    case Action::kAbort:
      fState = 0;
      // Running status with no message begun has nothing to discard, so the byte is used up here.
      if (!fInMessage) return Step::kNext;
      ClearPacket();
      fInMessage = false;
      return Step::kAgain;
    case Action::kDrop: {
      // A status byte ends an unterminated System Exclusive message: what was
      // assembled goes out as its end, and the status byte starts afresh.
      fState = 0;
      fInMessage = false;
      int held = fPosition - 1;
      if (held == 0) {
        ClearPacket();
        return Step::kAgain;
      }
      // One or two bytes can be held here, since a third would have sent the packet; they give
      // code 5 or 6.
      fPacket[0] = static_cast<UCHAR>(kCinSysexContinues + held);
      *out = fPacket;
      ClearPacket();
      return Step::kReadyAgain;
    }
    case Action::kStray:
    case Action::kIgnore:
      ClearPacket();
      fInMessage = false;
      break;
    case Action::kStatus:
      fPacket[0] = static_cast<UCHAR>(byte >> 4);
      fPacket[1] = byte;
      fRunningStatus = byte;
      fPosition = 2;
      fInMessage = true;
      break;
    case Action::kRunning:
      fPacket[0] = static_cast<UCHAR>(fRunningStatus >> 4);
      fPacket[1] = fRunningStatus;
      fPacket[2] = byte;
      fPosition = 3;
      fInMessage = true;
      break;
    case Action::kCommon:
      fPacket[0] = CommonCin(byte);
      fPacket[1] = byte;
      // System common messages cancel running status, and their states end in 0 rather than 3 or
      // 5.
      fRunningStatus = 0;
      fPosition = 2;
      fInMessage = true;
      break;
    case Action::kData:
      fPacket[fPosition++] = byte;
      break;
    case Action::kSysexStart:
      fPacket[1] = kSysexStartByte;
      fPosition = 2;
      fInMessage = true;
      break;
    case Action::kSysexData:
      fPacket[fPosition++] = byte;
      // Only the third byte fills a packet, so this is decided here and not by the table. F0 01 02
      // goes out as 04 F0 01 02, and fInMessage stays set because the message goes on.
      if (fPosition == 4) {
        fPacket[0] = kCinSysexContinues;
        *out = fPacket;
        ClearPacket();
        fState = entry.nextState;
        return Step::kReady;
      }
      break;
    case Action::kSysexEnd:
      fPacket[fPosition] = kSysexEndByte;
      // The code is 4 plus the bytes in the packet, the end byte included: 03 F7 left over goes
      // out as 06 03 F7 00.
      fPacket[0] = static_cast<UCHAR>(kCinSysexContinues + fPosition);
      ++fPosition;
      break;
  }
  fState = entry.nextState;
  if (!entry.completesPacket) return Step::kNext;
  *out = fPacket;
  ClearPacket();
  // fState is kept, so after a channel message it still stands for running status.
  fInMessage = false;
  return Step::kReady;
}

int UsbMidiDecode(const UCHAR* packets, ULONGLONG length, MidiByteQueue& queue, ULONG* dropped) {
  if (length % 4 != 0) QUVO_LOG("ERROR: USBMIDI in of length %lu\n", static_cast<unsigned long>(length));
  int queued = 0;
  // A partial packet at the end is never read: 18 bytes give four packets and the last two bytes
  // are skipped.
  for (ULONGLONG offset = 0; offset + 4 <= length; offset += 4) {
    const UCHAR* packet = packets + offset;
    ULONG count = UsbMidiBytesForCin(packet[0]);
    // Code indexes 0 and 1 carry no MIDI bytes; such packets are skipped without counting as
    // dropped.
    if (count == 0) continue;
    if (!queue.Append(packet + 1, count)) {
      if (dropped) ++*dropped;
      continue;
    }
    queued += static_cast<int>(count);
  }
  return queued;
}
