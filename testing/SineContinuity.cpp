#include "testing/SineContinuity.h"

#include <algorithm>
#include <cmath>

namespace tessaro_testing {

SineBreaks FindBreaks(const std::vector<std::int32_t>& samples, double frequency, double rate, double amplitude) {
  SineBreaks breaks;
  std::size_t start = 0;
  while (start < samples.size() && samples[start] == 0) ++start;
  breaks.toneStart = start;
  const double twoCos = 2 * std::cos(2 * M_PI * frequency / rate);
  const double allowed = 1e-3 * amplitude;
  // One break disturbs the prediction of the two samples after it.
  constexpr std::size_t kSameGlitch = 2;
  for (std::size_t n = start + 2; n < samples.size(); ++n) {
    const double error = samples[n] - (twoCos * samples[n - 1] - samples[n - 2]);
    if (std::abs(error) <= allowed) continue;
    if (breaks.frames.empty() || n - breaks.frames.back() > kSameGlitch) {
      ++breaks.glitches;
      breaks.starts.push_back(n);
    }
    breaks.frames.push_back(n);
  }
  return breaks;
}

OneSine FollowOneSine(const std::vector<float>& samples, double frequency, double rate, double amplitude) {
  OneSine sine;
  std::size_t start = 0;
  while (start < samples.size() && samples[start] == 0.0f) ++start;
  sine.start = start;
  if (start + 1 >= samples.size()) return sine;
  // x[n] = a sin(w (n - start) + phase): its first two frames give a and the phase.
  const double w = 2 * M_PI * frequency / rate;
  const double first = samples[start];
  const double inPhase = (samples[start + 1] - first * std::cos(w)) / std::sin(w);
  const double a = std::hypot(first, inPhase);
  const double phase = std::atan2(first, inPhase);
  const double allowed = 1e-3 * amplitude;
  for (std::size_t n = start; n < samples.size(); ++n) {
    // Two frames of silence in a row are lost ones: a sine crosses zero in one.
    std::size_t end = n;
    while (end < samples.size() && samples[end] == 0.0f) ++end;
    if (end - n >= 2) {
      sine.silences.push_back(n);
      sine.silentFrames += end - n;
      n = end - 1;
      continue;
    }
    const double expected = a * std::sin(w * static_cast<double>(n - start) + phase);
    if (std::abs(samples[n] - expected) <= allowed) continue;
    if (sine.off.size() < 100) sine.off.push_back(n);
    ++sine.offCount;
  }
  return sine;
}

OneSine FollowSineBetweenLosses(const std::vector<float>& samples, double frequency, double rate, double amplitude) {
  OneSine all;
  const auto silent = [&](std::size_t n) {
    return samples[n] == 0.0f && n + 1 < samples.size() && samples[n + 1] == 0.0f;
  };
  std::size_t n = 0;
  while (n < samples.size() && samples[n] == 0.0f) ++n;
  all.start = n;
  while (n < samples.size()) {
    std::size_t end = n;
    while (end < samples.size() && !silent(end)) ++end;
    const OneSine stretch = FollowOneSine(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(n),
                                                             samples.begin() + static_cast<std::ptrdiff_t>(end)),
                                          frequency, rate, amplitude);
    for (std::size_t off : stretch.off) {
      if (all.off.size() < 100) all.off.push_back(n + off);
    }
    all.offCount += stretch.offCount;
    n = end;
    while (n < samples.size() && samples[n] == 0.0f) ++n;
    if (n == end) continue;
    all.silences.push_back(end);
    all.silentFrames += n - end;
  }
  return all;
}

std::vector<std::size_t> SineBreaks::Disturbances(std::size_t stallFrames, std::size_t periodFrames) const {
  const std::size_t span = std::max(stallFrames, toneStart + periodFrames);
  std::vector<std::size_t> starts;
  for (std::size_t frame : frames) {
    if (!starts.empty() && frame - starts.back() <= span) continue;
    starts.push_back(frame);
  }
  return starts;
}

std::string SineBreaks::Describe() const {
  std::string text = std::to_string(glitches);
  text += " glitches, first at frames";
  for (std::size_t i = 0; i < frames.size() && i < 8; ++i) {
    text += ' ';
    text += std::to_string(frames[i]);
  }
  return text;
}

}  // namespace tessaro_testing
