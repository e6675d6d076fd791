/*
 * Builds the fixed array of bands that the kernel reads through the overridden getters. Read loads
 * a bounded amount of a file and passes it to Parse, which checks a line in full before it stores
 * the band at count_. Parse compares frequencies with sampleRate_ and GetFrequency divides by it,
 * so the rate must stay the same from parsing to use. Neither method clears earlier bands: a
 * second call appends, and an error leaves the bands of the lines before it in place.
 */
#include "tools/sonoptic-analyze/EqBandSet.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace sonoptic {
namespace {

const std::map<std::string, int> kTypes = {{"lowshelf", NVEQKernel::kLowShelf},
                                           {"highshelf", NVEQKernel::kHighShelf},
                                           {"lowpass", NVEQKernel::kLowPass},
                                           {"highpass", NVEQKernel::kHighPass},
                                           {"bell", 8},
                                           {"bell5", 5},
                                           {"bell6", 6},
                                           {"bell7", 7},
                                           {"bell8", 8}};

constexpr std::size_t kMaxFileBytes = 64 * 1024;

}  // namespace

// Hertz become radians per sample: 1000 Hz at 48000 gives about 0.1309. As Parse keeps bands below
// half the rate, a parsed band stays below pi.
float EqBandSet::GetFrequency(int band) { return static_cast<float>(bands_[band].hertz * 2.0 * M_PI / sampleRate_); }

std::string EqBandSet::Parse(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type)) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    const auto found = kTypes.find(type);
    if (found == kTypes.end()) return where + "unknown band type " + type;
    if (count_ == NVEQKernel::kBandCount) return where + "more than seven bands";
    EqBand band;
    band.type = found->second;
    if (!(fields >> band.hertz >> band.gain >> band.width)) return where + "expected TYPE HZ GAIN_DB WIDTH [ORDER]";
    if (!(fields >> band.order)) band.order = 2;
    std::string rest;
    if (fields >> rest) return where + "unexpected " + rest;
    // A band at half the rate or above has no place on the frequency axis the filters work on.
    if (!(band.hertz > 0 && band.hertz < sampleRate_ / 2)) {
      char bound[96];
      std::snprintf(bound, sizeof bound, "the frequency is above 0 Hz and below half the rate (%g Hz at %g Hz)",
                    sampleRate_ / 2.0, double(sampleRate_));
      return where + bound;
    }
    // Written as a negated test so that a NaN, which compares false with everything, is refused
    // too.
    if (!(std::fabs(band.gain) <= 48)) return where + "the gain is within -48 to 48 dB";
    if (!(band.width >= 0.01f && band.width <= 3.0f)) return where + "the width is from 0.01 to 3";
    if (band.order < 1 || band.order > 8) return where + "the order is from 1 to 8";
    band.enabled = true;
    // Slots past count_ keep enabled at false, which is why GetBandCount can report the full array
    // size.
    bands_[count_++] = band;
  }
  return {};
}

std::string EqBandSet::Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return file.string() + ": cannot be read";
  // One byte beyond the limit is requested: a file of exactly 65536 bytes passes, while a larger
  // one fills 65537 and is refused without being read whole.
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) return file.string() + ": larger than a band set can be";
  const std::string error = Parse(text);
  return error.empty() ? error : file.string() + ", " + error;
}

}  // namespace sonoptic
