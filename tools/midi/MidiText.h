#pragma once
// MIDI bytes as a monitor shows them: one line per message (notes,
// controllers, clock and the other real-time bytes, System Exclusive in hex),
// and MIDI time-code quarter frames assembled into hh:mm:ss:ff and a rate.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace midi_tool {

class MessageParser {
 public:
  // The messages the bytes complete, as text, in order.
  std::vector<std::string> Feed(const std::vector<std::uint8_t>& bytes);

 private:
  std::string Describe() const;

  std::vector<std::uint8_t> message_;
  std::uint8_t runningStatus_ = 0;
  bool inSysex_ = false;
};

// Empty when `bytes` are whole messages, each starting with its status byte
// (System Exclusive ending with F7); else what is missing or astray.
std::string WhyNotWholeMessages(const std::vector<std::uint8_t>& bytes);

struct AssembledTimecode {
  unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;
  const char* rate = "";
  std::string Text() const;
};

class TimecodeAssembler {
 public:
  // A quarter-frame data byte; a time once pieces 0 to 7 arrived in order.
  std::optional<AssembledTimecode> Feed(std::uint8_t data);

 private:
  std::uint8_t nibbles_[8] = {};
  int expected_ = 0;
};

}  // namespace midi_tool
