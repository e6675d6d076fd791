/*
 * Turns a line of settings into a steady flow of generated MIDI packets. The parser checks the
 * rates and the size, the constructor makes one stream per requested kind (two for notes), and
 * Emit merges the streams by due time. What a message holds follows from its number in the stream
 * and the settings, so a receiver can work out what to expect. There is no locking here;
 * InterfaceMidi calls Emit under its own lock.
 */
#include "hardware/midi/MidiGenerator.h"

#include <algorithm>

#include "hardware/midi/UsbMidiWire.h"

namespace hardware::midi {
namespace {

constexpr double kMaxPerSecond = 1000;
constexpr double kMaxBeatsPerMinute = 1000;
constexpr uint32_t kMaxSysExBytes = 65536;
constexpr int kClocksPerBeat = 24;
constexpr uint8_t kChannel1 = 0;
constexpr uint8_t kVelocity = 100;
constexpr uint8_t kVolumeController = 7;
constexpr uint8_t kNonCommercialId = 0x7D;

bool ReadRate(std::istream& words, double limit, double* into) {
  return static_cast<bool>(words >> *into) && *into > 0 && *into <= limit;
}

MidiGenerator::Clock::duration PeriodOf(double perSecond) {
  return std::chrono::duration_cast<MidiGenerator::Clock::duration>(std::chrono::duration<double>(1.0 / perSecond));
}

}  // namespace

// Kinds may come in any order, and a repeated one overwrites the earlier value. An unknown word, a
// missing number or one out of range refuses the whole line, so the caller never gets half-read
// settings.
std::optional<GeneratorSettings> ParseGeneratorSettings(std::istream& words, std::string* error) {
  GeneratorSettings settings;
  std::string kind;
  bool any = false;
  while (words >> kind) {
    bool good = false;
    if (kind == "notes") {
      good = ReadRate(words, kMaxPerSecond, &settings.notesPerSecond);
    } else if (kind == "control") {
      good = ReadRate(words, kMaxPerSecond, &settings.controlsPerSecond);
    } else if (kind == "clock") {
      good = ReadRate(words, kMaxBeatsPerMinute, &settings.clockBeatsPerMinute);
    } else if (kind == "sysex") {
      // Two bytes is the least a message can have: its start 0xF0 and its end 0xF7.
      good = ReadRate(words, kMaxPerSecond, &settings.sysexPerSecond) && (words >> settings.sysexBytes) &&
             settings.sysexBytes >= 2 && settings.sysexBytes <= kMaxSysExBytes;
    }
    if (!good) {
      *error = "usage: generate [notes PER_S] [control PER_S] [clock BPM] [sysex PER_S BYTES]";
      return std::nullopt;
    }
    any = true;
  }
  if (!any) {
    *error = "generate what?";
    return std::nullopt;
  }
  return settings;
}

uint8_t GeneratedNote(uint64_t n) { return uint8_t(60 + n % 12); }

uint8_t GeneratedControlValue(uint64_t n) { return uint8_t(n % 128); }

std::vector<uint8_t> GeneratedSysEx(uint64_t n, uint32_t bytes) {
  std::vector<uint8_t> message{0xF0};
  if (bytes > 2) message.push_back(kNonCommercialId);
  // One place is kept for the closing 0xF7: with n = 126 and 5 bytes the message is F0 7D 7E 7F
  // F7. The remainder keeps data bytes below 0x80, where status bytes begin.
  for (uint32_t i = 0; message.size() + 1 < bytes; ++i) message.push_back(uint8_t((n + i) % 128));
  message.push_back(0xF7);
  return message;
}

MidiGenerator::MidiGenerator(const GeneratorSettings& settings, Clock::time_point start)
    : start_(start), sysexBytes_(settings.sysexBytes) {
  const Clock::duration none{};
  if (settings.notesPerSecond > 0) {
    const auto period = PeriodOf(settings.notesPerSecond);
    streams_.push_back({Kind::kNoteOn, period, none});
    // Half a period behind the note-on and counted separately, so the nth off carries the pitch of
    // the nth on.
    streams_.push_back({Kind::kNoteOff, period, period / 2});
  }
  if (settings.controlsPerSecond > 0) streams_.push_back({Kind::kControl, PeriodOf(settings.controlsPerSecond), none});
  if (settings.clockBeatsPerMinute > 0) {
    // At 120 beats a minute this is 120 * 24 / 60 = 48 clocks a second, about 20.8 ms apart.
    streams_.push_back({Kind::kClock, PeriodOf(settings.clockBeatsPerMinute * kClocksPerBeat / 60.0), none});
  }
  if (settings.sysexPerSecond > 0) streams_.push_back({Kind::kSysEx, PeriodOf(settings.sysexPerSecond), none});
}

void MidiGenerator::Append(const Stream& stream, std::vector<uint32_t>* packets) const {
  switch (stream.kind) {
    case Kind::kNoteOn:
      packets->push_back(Packet(kNoteOn, 0x90 | kChannel1, GeneratedNote(stream.sent), kVelocity));
      break;
    case Kind::kNoteOff:
      packets->push_back(Packet(kNoteOff, 0x80 | kChannel1, GeneratedNote(stream.sent), 0));
      break;
    case Kind::kControl:
      packets->push_back(
          Packet(kControlChange, 0xB0 | kChannel1, kVolumeController, GeneratedControlValue(stream.sent)));
      break;
    case Kind::kClock:
      packets->push_back(Packet(kSingleByte, 0xF8));
      break;
    case Kind::kSysEx: {
      auto run = SysExPackets(GeneratedSysEx(stream.sent, sysexBytes_));
      packets->insert(packets->end(), run.begin(), run.end());
      break;
    }
  }
}

std::optional<MidiGenerator::Clock::time_point> MidiGenerator::Emit(Clock::time_point now,
                                                                     std::vector<uint32_t>* packets) {
  if (streams_.empty()) return std::nullopt;
  // A late call catches up by sending everything due so far in order of time, then returns when
  // the next message is due, which InterfaceMidi uses to decide how long to sleep.
  for (;;) {
    // Ties go to the stream listed first, so a note's on always precedes its off.
    auto next = std::min_element(streams_.begin(), streams_.end(),
                                 [this](const Stream& a, const Stream& b) { return DueOf(a) < DueOf(b); });
    const Clock::time_point due = DueOf(*next);
    if (due > now) return due;
    Append(*next, packets);
    ++next->sent;
  }
}

}  // namespace hardware::midi
