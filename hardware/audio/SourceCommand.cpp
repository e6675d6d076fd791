/*
 * Turns one control line into a signal source and sets it on the clock. ApplySourceCommand reads
 * the input number and the kind, and ParseSource reads the rest from the same word stream, so each
 * reader takes up where the one before stopped. The number readers share one check and one form of
 * message. A failure comes back as false or a null source with the reason in `error`, and the
 * clock is touched only after the whole source has been built.
 */
#include "hardware/audio/SourceCommand.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "hardware/audio/LtcSource.h"

namespace hardware::audio {
namespace {

constexpr char kExpected[] =
    "expected: <input> sine <hz> <level> [<degrees>] | noise <level> | loopback <output> | wav <path> <channel> | "
    "ltc <fps> [df] [start] [level] | silence";

// The whole word is one finite number.
bool IsFiniteNumber(const std::string& word, double* number) {
  // from_chars ignores the locale and stops at the first character that does not fit, so "0.5x"
  // fails on `stop`. It also reads "inf" and "nan", which isfinite turns away. `number` may have
  // been written even when the result is false.
  const char* end = word.data() + word.size();
  const auto [stop, failure] = std::from_chars(word.data(), end, *number);
  return failure == std::errc() && stop == end && std::isfinite(*number);
}

// "%g" of a number, as the words of a refusal show it.
std::string Shown(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  return text;
}

// Reads the next word as a number that `fits`; else says which value is
// wrong and what it may be ("the level is from 0 to 1, not '2'").
template <typename Fits>
bool ReadNumber(std::istringstream& words, const std::string& what, Fits fits, const std::string& range, double* number,
                std::string* error) {
  std::string word;
  if (!(words >> word)) {
    *error = what + " is missing; " + kExpected;
    return false;
  }
  // `fits` runs only on a number that was read whole, so it need not deal with infinities or NaN.
  if (IsFiniteNumber(word, number) && fits(*number)) return true;
  *error = what + " is " + range + ", not '" + word + "'";
  return false;
}

// Reads the next word as a whole number from 0 to below `count`.
bool ReadIndex(std::istringstream& words, const std::string& what, uint32_t count, double* index, std::string* error) {
  // With a count of 4 this takes 0, 1, 2 and 3, and refuses 4, -1 and 2.5. What passes is whole
  // and below a 32-bit count, so callers can cast the double to uint32_t without loss.
  const auto fits = [count](double n) { return n >= 0 && n < count && n == std::floor(n); };
  return ReadNumber(words, what, fits, "a whole number from 0 to " + std::to_string(count - 1), index, error);
}

// The level of a signal: its peak as a fraction of full scale.
bool ReadLevel(std::istringstream& words, double* level, std::string* error) {
  const auto fits = [](double n) { return n >= 0 && n <= 1; };
  return ReadNumber(words, "the level", fits, "from 0 to 1", level, error);
}

// "<fps> [df] [hh:mm:ss:ff] [level]" after "ltc": 24, 25, 29.97 (drop-frame) or 30 frames per second.
std::unique_ptr<SignalSource> ParseLtc(std::istringstream& words, uint32_t rate, std::string* error) {
  std::string fps;
  LtcFormat format;
  words >> fps;
  if (fps == "24" || fps == "25" || fps == "30") {
    // The text was matched just above, so stoul cannot throw. For 29.97 the field keeps the
    // default that LtcFormat gives it.
    format.framesPerSecond = uint32_t(std::stoul(fps));
  } else if (fps != "29.97") {
    *error = "time code runs at 24, 25, 29.97 df or 30 frames a second, not '" + fps + "'";
    return nullptr;
  }
  Timecode start;
  double level = 0.5;
  std::string word;
  bool dropFrame = false, haveStart = false, haveLevel = false;
  // The optional words come in a fixed order, each at most once: df, then the start, then the
  // level. Each branch checks that no later word has been seen, so "0.5 df" is refused at "df".
  while (words >> word) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    // Catches anything after the fourth number: "1:2:3:4" makes sscanf return 4, but "1:2:3:4x"
    // returns 5 and is not taken as a start.
    char end = 0;
    if (word == "df" && !dropFrame && !haveStart && !haveLevel) {
      dropFrame = true;
    } else if (!haveStart && !haveLevel && std::sscanf(word.c_str(), "%u:%u:%u:%u%c", &h, &m, &s, &f, &end) == 4) {
      start = {h, m, s, f};
      haveStart = true;
    } else if (!haveLevel && IsFiniteNumber(word, &level)) {
      haveLevel = true;
    } else {
      *error = "unexpected '" + word + "'; expected: <input> ltc 24|25|29.97 df|30 [hh:mm:ss:ff] [level]";
      return nullptr;
    }
  }
  // Drop-frame counting belongs to 29.97 alone.
  if (dropFrame != (fps == "29.97")) {
    *error = "drop-frame counting (df) goes with 29.97 frames a second, and only with it";
    return nullptr;
  }
  format.dropFrame = dropFrame;
  // The range is checked here and not in the loop, so a number such as 2 is reported as a bad
  // level and not as an unexpected word.
  if (level < 0 || level > 1) {
    *error = "the level is 0 to 1, not '" + Shown(level) + "'";
    return nullptr;
  }
  // Frames count from 0, so 24 is too high at 24 a second. With drop-frame counting 00:01:00:00
  // does not exist, while 00:10:00:00 does, since every tenth minute keeps its frames 0 and 1.
  if (start.hours > 23 || start.minutes > 59 || start.seconds > 59 || start.frames >= format.framesPerSecond ||
      (dropFrame && start.frames < 2 && start.seconds == 0 && start.minutes % 10 != 0)) {
    *error = "the start is no time of the day at " + fps + " frames a second" +
             (dropFrame ? " (drop-frame counting skips frames 0 and 1 of each minute but every tenth)" : "");
    return nullptr;
  }
  // The start must have passed the checks above before it is turned into a frame number.
  return MakeLtc(format, rate, FrameNumberOf(start, format), level);
}

// The source a line's words after its input ask for; none with the reason in `error`.
std::unique_ptr<SignalSource> ParseSource(AudioClock& clock, const std::string& kind, std::istringstream& words,
                                          std::string* error) {
  const AudioFormat& format = clock.Format();
  double hertz = 0, level = 0, index = 0;
  if (kind == "silence") return MakeSilence();
  if (kind == "sine") {
    // A sine at half the rate or above would be heard as a lower one.
    const double half = format.rate / 2.0;
    // At 48000 frames a second this takes 23999 but neither 0 nor 24000.
    const auto fits = [half](double n) { return n > 0 && n < half; };
    const std::string range = "above 0 and below " + Shown(half) + " (half the rate)";
    if (!ReadNumber(words, "a sine's frequency (Hz)", fits, range, &hertz, error)) return nullptr;
    if (!ReadLevel(words, &level, error)) return nullptr;
    double degrees = 0;
    std::string extra;
    // The phase is optional: with no word left the read fails, `degrees` stays 0, and the next
    // read fails too, so the line is accepted.
    if (words >> extra && !IsFiniteNumber(extra, &degrees)) {
      *error = "a sine's phase is a number of degrees, not '" + extra + "'";
      return nullptr;
    }
    if (words >> extra) {
      *error = "unexpected '" + extra + "' after the phase; expected: <input> sine <hz> <level> [<degrees>]";
      return nullptr;
    }
    return MakeSine(hertz, level, format.rate, degrees);
  }
  if (kind == "noise") return ReadLevel(words, &level, error) ? MakeNoise(level) : nullptr;
  if (kind == "loopback") {
    if (!ReadIndex(words, "the output", format.outputs, &index, error)) return nullptr;
    // The source refers to the clock's own capture, so it depends on that clock staying alive.
    return MakeLoopback(clock.Capture(), uint32_t(index));
  }
  if (kind == "ltc") return ParseLtc(words, format.rate, error);
  if (kind == "wav") {
    std::string path;
    // The path is read as one word and so ends at the first space.
    if (!(words >> path)) {
      *error = "the file is missing; expected: <input> wav <path> <channel>";
      return nullptr;
    }
    // A WAV header holds its channel count in 16 bits, hence the limit. Whether this file has the
    // channel is for MakeWavFile to check once it is read.
    const auto fits = [](double n) { return n >= 0 && n < 65536 && n == std::floor(n); };
    if (!ReadNumber(words, "the file's channel", fits, "a whole number from 0", &index, error)) return nullptr;
    return MakeWavFile(path, uint32_t(index), error);
  }
  *error = kind.empty() ? std::string(kExpected) : "no signal is called '" + kind + "'; " + kExpected;
  return nullptr;
}

}  // namespace

bool ApplySourceCommand(AudioClock& clock, const std::string& line, std::string* error) {
  std::istringstream words(line);
  double input = 0;
  // The input is checked against the clock's format first, so a bad number is reported before the
  // kind is looked at.
  if (!ReadIndex(words, "the input", clock.Format().inputs, &input, error)) return false;
  std::string kind;
  // If no word follows, `kind` stays empty and ParseSource answers with the list of accepted
  // forms.
  words >> kind;
  std::unique_ptr<SignalSource> source = ParseSource(clock, kind, words, error);
  if (!source) return false;
  // A refused line has returned by now, so the input keeps the source it had.
  clock.SetSource(uint32_t(input), std::move(source));
  return true;
}

}  // namespace hardware::audio
