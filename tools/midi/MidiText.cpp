/*
 * Turns raw MIDI bytes into text and checks bytes before they are sent. The parser takes bytes in
 * runs of any length and keeps the unfinished message, the running status and the System Exclusive
 * state between calls, so a message may be split anywhere. DataBytes tells both the parser and the
 * check for whole messages how long a message is. The time-code assembler is separate: it takes
 * only the data byte of each quarter frame and gives a time on the eighth in order.
 */
#include "tools/midi/MidiText.h"

#include <cstdio>

namespace midi_tool {
namespace {

constexpr std::uint8_t kSysexStart = 0xF0, kSysexEnd = 0xF7, kQuarterFrame = 0xF1;

// Data bytes a status takes (0 for real-time and single-byte common ones).
int DataBytes(std::uint8_t status) {
  // The low nibble of a channel status is the channel, so masking lets 0x90 and 0x91 share a case;
  // from 0xF0 up it is part of the status and is looked at again.
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    case 0xF0:
      if (status == 0xF1 || status == 0xF3) return 1;
      if (status == 0xF2) return 2;
      // 0xF0 would land here too, but both callers deal with System Exclusive before they ask.
      return 0;
    default:
      return 2;
  }
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Room for a space, two digits and the terminator.
  char piece[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(piece, sizeof piece, "%s%02X", text.empty() ? "" : " ", byte);
    text += piece;
  }
  return text;
}

// Null for 0xF9 and 0xFD, which Feed then shows as "undefined F9" and "undefined FD".
const char* RealtimeName(std::uint8_t byte) {
  switch (byte) {
    case 0xF8:
      return "clock";
    case 0xFA:
      return "start";
    case 0xFB:
      return "continue";
    case 0xFC:
      return "stop";
    case 0xFE:
      return "active-sensing";
    case 0xFF:
      return "reset";
    default:
      return nullptr;
  }
}

}  // namespace

// Needs a complete message in message_: Feed calls it only once the length matches DataBytes,
// which keeps data(1) and data(2) within the vector.
std::string MessageParser::Describe() const {
  char text[96];
  std::uint8_t status = message_[0];
  unsigned channel = (status & 0x0F) + 1u;
  auto data = [&](std::size_t i) { return static_cast<unsigned>(message_[i]); };
  switch (status & 0xF0) {
    case 0x80:
      std::snprintf(text, sizeof text, "note-off ch%u %u %u", channel, data(1), data(2));
      break;
    case 0x90:
      std::snprintf(text, sizeof text, "note-on ch%u %u %u", channel, data(1), data(2));
      break;
    case 0xA0:
      std::snprintf(text, sizeof text, "poly-pressure ch%u %u %u", channel, data(1), data(2));
      break;
    case 0xB0:
      std::snprintf(text, sizeof text, "control ch%u %u %u", channel, data(1), data(2));
      break;
    case 0xC0:
      std::snprintf(text, sizeof text, "program ch%u %u", channel, data(1));
      break;
    case 0xD0:
      std::snprintf(text, sizeof text, "pressure ch%u %u", channel, data(1));
      break;
    case 0xE0:
      // The low seven bits come first: 00 40 gives 0 | 64 << 7 = 8192, the middle of the range.
      std::snprintf(text, sizeof text, "pitch-bend ch%u %u", channel, data(1) | data(2) << 7);
      break;
    default:
      if (status == kQuarterFrame) {
        std::snprintf(text, sizeof text, "mtc-quarter-frame %u %X", data(1) >> 4, data(1) & 0x0F);
      } else if (status == 0xF2) {
        std::snprintf(text, sizeof text, "song-position %u", data(1) | data(2) << 7);
      } else if (status == 0xF3) {
        std::snprintf(text, sizeof text, "song-select %u", data(1));
      } else {
        std::snprintf(text, sizeof text, "system %s", Hex(message_).c_str());
      }
  }
  return text;
}

std::vector<std::string> MessageParser::Feed(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> lines;
  for (std::uint8_t byte : bytes) {
    // Real-time bytes may fall inside another message, so they are reported without touching the
    // stored state: 90 3C F8 64 gives the clock line first, then the whole note.
    if (byte >= 0xF8) {
      const char* name = RealtimeName(byte);
      lines.push_back(name ? name : "undefined " + Hex({byte}));
      continue;
    }
    if (inSysex_) {
      if (byte < 0x80) {
        message_.push_back(byte);
        continue;
      }
      // Any status byte below 0xF8 ends the System Exclusive message, but only F7 belongs to it.
      // Another one falls through and starts its own message below.
      if (byte == kSysexEnd) message_.push_back(byte);
      lines.push_back("sysex " + std::to_string(message_.size()) + " bytes: " + Hex(message_));
      inSysex_ = false;
      message_.clear();
      if (byte == kSysexEnd) continue;
    }
    if (byte == kSysexStart) {
      inSysex_ = true;
      message_ = {byte};
      runningStatus_ = 0;
      continue;
    }
    if (byte >= 0x80) {
      message_ = {byte};
      // Only channel messages set a running status; system ones clear it, so data bytes after them
      // are dropped as stray.
      runningStatus_ = byte < 0xF0 ? byte : 0;
    } else if (message_.empty()) {
      if (!runningStatus_) continue;  // stray data
      // Running status: after 91 3C 64, a lone 3E begins the message 91 3E, which waits for its
      // second data byte.
      message_ = {runningStatus_, byte};
    } else {
      message_.push_back(byte);
    }
    // Also true at once for a status without data bytes, such as F6.
    if (static_cast<int>(message_.size()) == DataBytes(message_[0]) + 1) {
      lines.push_back(Describe());
      message_.clear();
    }
  }
  return lines;
}

std::string AssembledTimecode::Text() const {
  char text[48];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u %s", hours, minutes, seconds, frames, rate);
  return text;
}

std::optional<AssembledTimecode> TimecodeAssembler::Feed(std::uint8_t data) {
  int piece = data >> 4 & 7;
  // A piece out of turn drops the time being assembled. Piece 0 is still taken, as it can begin
  // the next one; any other is ignored until a 0 comes.
  if (piece != expected_) {
    expected_ = 0;
    if (piece != 0) return std::nullopt;
  }
  nibbles_[piece] = data & 0x0F;
  expected_ = (piece + 1) % 8;
  if (piece != 7) return std::nullopt;
  static const char* const kRates[] = {"24 fps", "25 fps", "29.97 fps drop-frame", "30 fps"};
  AssembledTimecode time;
  // Each value is split into a low nibble and a few high bits: 05 and 11 give 5 | 1 << 4 = 21
  // frames.
  time.frames = nibbles_[0] | (nibbles_[1] & 1) << 4;
  time.seconds = nibbles_[2] | (nibbles_[3] & 3) << 4;
  time.minutes = nibbles_[4] | (nibbles_[5] & 3) << 4;
  time.hours = nibbles_[6] | (nibbles_[7] & 1) << 4;
  // The last piece carries the top hour bit and, above it, the rate: 73 holds 3, so the hours gain
  // 16 and the rate index is 1, 25 fps.
  time.rate = kRates[nibbles_[7] >> 1 & 3];
  return time;
}

std::string WhyNotWholeMessages(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t status = bytes[at];
    // Stricter than the parser: running status is not accepted here.
    if (status < 0x80) return "the data byte " + Hex({status}) + " has no status byte before it";
    if (status == 0xF0) {
      std::size_t end = at + 1;
      while (end < bytes.size() && bytes[end] < 0x80) ++end;
      if (end == bytes.size() || bytes[end] != 0xF7) return "the System Exclusive message does not end with F7";
      at = end + 1;
      continue;
    }
    const int data = DataBytes(status);
    for (int k = 1; k <= data; ++k) {
      // A real-time byte inside a message is refused as well: 90 3C F8 fails at the second data
      // byte.
      if (at + k >= bytes.size() || bytes[at + k] >= 0x80) {
        return "the message " + Hex({status}) + " takes " + std::to_string(data) + " data byte" + (data > 1 ? "s" : "");
      }
    }
    at += 1 + data;
  }
  return "";
}

}  // namespace midi_tool
