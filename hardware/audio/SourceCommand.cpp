#include "hardware/audio/SourceCommand.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "hardware/audio/LtcSource.h"

namespace hardware::audio {
namespace {

// The whole word is one finite number.
bool IsFiniteNumber(const std::string& word, double* number) {
  const char* end = word.data() + word.size();
  const auto [stop, failure] = std::from_chars(word.data(), end, *number);
  return failure == std::errc() && stop == end && std::isfinite(*number);
}

// "<fps> [df] [hh:mm:ss:ff] [level]" after "ltc": 24, 25, 29.97 (drop-frame) or 30 frames per second.
std::unique_ptr<SignalSource> ParseLtc(std::istringstream& words, uint32_t rate) {
  std::string fps;
  if (!(words >> fps)) return nullptr;
  LtcFormat format;
  if (fps == "24" || fps == "25" || fps == "30") {
    format.framesPerSecond = uint32_t(std::stoul(fps));
  } else if (fps != "29.97") {
    return nullptr;
  }
  Timecode start;
  double level = 0.5;
  std::string word;
  bool dropFrame = false, haveStart = false, haveLevel = false;
  while (words >> word) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    char end = 0;
    if (word == "df" && !dropFrame && !haveStart && !haveLevel) {
      dropFrame = true;
    } else if (!haveStart && !haveLevel && std::sscanf(word.c_str(), "%u:%u:%u:%u%c", &h, &m, &s, &f, &end) == 4) {
      start = {h, m, s, f};
      haveStart = true;
    } else if (!haveLevel && std::istringstream(word) >> level) {
      haveLevel = true;
    } else {
      return nullptr;
    }
  }
  // Drop-frame counting belongs to 29.97 alone.
  if (dropFrame != (fps == "29.97")) return nullptr;
  format.dropFrame = dropFrame;
  if (level < 0 || level > 1 || start.hours > 23 || start.minutes > 59 || start.seconds > 59 ||
      start.frames >= format.framesPerSecond ||
      (dropFrame && start.frames < 2 && start.seconds == 0 && start.minutes % 10 != 0)) {
    return nullptr;
  }
  return MakeLtc(format, rate, FrameNumberOf(start, format), level);
}

}  // namespace

bool ApplySourceCommand(AudioClock& clock, const std::string& line, std::string* error) {
  std::istringstream words(line);
  long input = -1;
  std::string kind;
  if (!(words >> input >> kind) || input < 0 || uint32_t(input) >= clock.Format().inputs) {
    *error = "input out of range";
    return false;
  }
  std::unique_ptr<SignalSource> source;
  double a = 0, b = 0;
  if (kind == "silence") {
    source = MakeSilence();
  } else if (kind == "sine" && words >> a >> b && a > 0 && a < clock.Format().rate / 2.0 && b >= 0 && b <= 1) {
    double degrees = 0;
    std::string extra;
    if (words >> extra && !(IsFiniteNumber(extra, &degrees) && !(words >> extra))) {
      *error = "expected: <input> sine <hz> <level> [<degrees>]";
      return false;
    }
    source = MakeSine(a, b, clock.Format().rate, degrees);
  } else if (kind == "noise" && words >> a && a >= 0 && a <= 1) {
    source = MakeNoise(a);
  } else if (kind == "loopback" && words >> a && a >= 0 && a < clock.Format().outputs && a == std::floor(a)) {
    source = MakeLoopback(clock.Capture(), uint32_t(a));
  } else if (kind == "ltc") {
    source = ParseLtc(words, clock.Format().rate);
    if (!source) {
      *error = "expected: <input> ltc 24|25|29.97 df|30 [hh:mm:ss:ff] [level]";
      return false;
    }
  } else if (std::string path; kind == "wav" && words >> path >> a && a >= 0 && a == std::floor(a)) {
    source = MakeWavFile(path, uint32_t(a), error);
    if (!source) return false;
  } else {
    *error =
        "expected: <input> sine <hz> <level> [<degrees>] | noise <level> | loopback <output> | wav <path> <channel> | "
        "ltc <fps> [df] [start] [level] | silence";
    return false;
  }
  clock.SetSource(uint32_t(input), std::move(source));
  return true;
}

}  // namespace hardware::audio
