#pragma once
// The interface's MIDI generator: notes (each on, then off half a period
// later), a controller sweep, MIDI clock at a tempo and System Exclusive
// messages of a chosen length, each at its own rate, as USB-MIDI packets on
// the interface's own clock.

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace hardware::midi {

// Zero rates send nothing of that kind.
struct GeneratorSettings {
  double notesPerSecond = 0;
  double controlsPerSecond = 0;
  double clockBeatsPerMinute = 0;  // 24 clock messages per beat
  double sysexPerSecond = 0;
  uint32_t sysexBytes = 0;  // F0 and F7 included
};

// "notes <per s>", "control <per s>", "clock <bpm>" and "sysex <per s> <bytes>",
// in any order; none when a word or value is wrong (the reason in `error`).
std::optional<GeneratorSettings> ParseGeneratorSettings(std::istream& words, std::string* error);

// What the generator sends as the n-th message of its kind; each kind counts on its own.
uint8_t GeneratedNote(uint64_t n);
uint8_t GeneratedControlValue(uint64_t n);
std::vector<uint8_t> GeneratedSysEx(uint64_t n, uint32_t bytes);

class MidiGenerator {
 public:
  using Clock = std::chrono::steady_clock;

  MidiGenerator(const GeneratorSettings& settings, Clock::time_point start);

  // Appends the packets of every message due by `now`, in time order; returns
  // when the next is due (none when nothing is generated).
  std::optional<Clock::time_point> Emit(Clock::time_point now, std::vector<uint32_t>* packets);

 private:
  enum class Kind { kNoteOn, kNoteOff, kControl, kClock, kSysEx };
  struct Stream {
    Kind kind;
    Clock::duration period;
    Clock::duration offset;
    uint64_t sent = 0;
  };

  Clock::time_point DueOf(const Stream& stream) const { return start_ + stream.offset + stream.period * stream.sent; }
  void Append(const Stream& stream, std::vector<uint32_t>* packets) const;

  const Clock::time_point start_;
  const uint32_t sysexBytes_;
  std::vector<Stream> streams_;
};

}  // namespace hardware::midi
