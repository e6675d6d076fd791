#include "hardware/audio/SourceCommand.h"

#include <cmath>
#include <sstream>

namespace hardware::audio {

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
    source = MakeSine(a, b, clock.Format().rate);
  } else if (kind == "noise" && words >> a && a >= 0 && a <= 1) {
    source = MakeNoise(a);
  } else if (kind == "loopback" && words >> a && a >= 0 && a < clock.Format().outputs && a == std::floor(a)) {
    source = MakeLoopback(clock.Capture(), uint32_t(a));
  } else if (std::string path; kind == "wav" && words >> path >> a && a >= 0 && a == std::floor(a)) {
    source = MakeWavFile(path, uint32_t(a), error);
    if (!source) return false;
  } else {
    *error = "expected: <input> sine <hz> <level> | noise <level> | loopback <output> | wav <path> <channel> | silence";
    return false;
  }
  clock.SetSource(uint32_t(input), std::move(source));
  return true;
}

}  // namespace hardware::audio
