/*
 * Finds where a recorded sine breaks, falls silent or moves in time, by several measures that skip
 * the zeros before the tone. FindBreaks predicts each sample from the two before it and so notices
 * only the moment of a change. FollowOneSine and JudgePeriods hold the recording against the sine
 * its first two sounding frames fix, so a lasting shift stays visible. FollowSineBetweenLosses
 * fixes that sine anew after every silence, while ShiftsAcrossSilences fits a phase on both sides
 * of one to tell how far the tone moved.
 */
#include "testing/SineContinuity.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tessaro_testing {

SineBreaks FindBreaks(const std::vector<std::int32_t>& samples, double frequency, double rate, double amplitude) {
  SineBreaks breaks;
  std::size_t start = 0;
  while (start < samples.size() && samples[start] == 0) ++start;
  breaks.toneStart = start;
  // A sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2] whatever its level and phase, so neither has to
  // be known. At 12000 Hz and a rate of 48000 the factor is 0 and each sample is the negative of
  // the one two before.
  const double twoCos = 2 * std::cos(2 * M_PI * frequency / rate);
  const double allowed = 1e-3 * amplitude;
  // One break disturbs the prediction of the two samples after it.
  constexpr std::size_t kSameGlitch = 2;
  for (std::size_t n = start + 2; n < samples.size(); ++n) {
    const double error = samples[n] - (twoCos * samples[n - 1] - samples[n - 2]);
    if (std::abs(error) <= allowed) continue;
    // The distance is taken from the last frame found off, so close ones join into one glitch:
    // 100, 101, 102 and 104 are one, and 107 begins the next.
    if (breaks.frames.empty() || n - breaks.frames.back() > kSameGlitch) {
      ++breaks.glitches;
      breaks.starts.push_back(n);
    }
    breaks.frames.push_back(n);
  }
  return breaks;
}

namespace {

// The one sine a recording's first two sounding frames begin: x[n] = a sin(w
// (n - start) + phase), with the frames off it by more than a thousandth of
// `amplitude`.
struct FirstSine {
  std::size_t start = 0;
  double w = 0, a = 0, phase = 0, allowed = 0;

  FirstSine(const std::vector<float>& samples, double frequency, double rate, double amplitude)
      : w(2 * M_PI * frequency / rate), allowed(1e-3 * amplitude) {
    while (start < samples.size() && samples[start] == 0.0f) ++start;
    if (start + 1 >= samples.size()) return;
    const double first = samples[start];
    // The first frame is a sin(phase) and the next a sin(w + phase); solving for a cos(phase)
    // gives this quotient. At w = π/2, frames of 0.3 and 0.4 give a level of 0.5. The sine of `w`
    // must not be zero, so the frequency cannot be half the rate.
    const double inPhase = (samples[start + 1] - first * std::cos(w)) / std::sin(w);
    a = std::hypot(first, inPhase);
    phase = std::atan2(first, inPhase);
  }
  // Whether frame n holds the sine's frame `at` (counted as n is).
  bool Holds(const std::vector<float>& samples, std::size_t n, std::ptrdiff_t at) const {
    // The subtraction is signed because a shifted place may lie before the first sounding frame.
    const double expected = a * std::sin(w * static_cast<double>(at - static_cast<std::ptrdiff_t>(start)) + phase);
    return std::abs(samples[n] - expected) <= allowed;
  }
};

}  // namespace

// The sine keeps its place across silences, so a tone that resumes out of step counts as off from
// there on.
OneSine FollowOneSine(const std::vector<float>& samples, double frequency, double rate, double amplitude) {
  OneSine sine;
  const FirstSine first(samples, frequency, rate, amplitude);
  const std::size_t start = first.start;
  sine.start = start;
  if (start + 1 >= samples.size()) return sine;
  for (std::size_t n = start; n < samples.size(); ++n) {
    // Two frames of silence in a row are lost ones: a sine crosses zero in one.
    std::size_t end = n;
    while (end < samples.size() && samples[end] == 0.0f) ++end;
    if (end - n >= 2) {
      sine.silences.push_back(n);
      sine.silentFrames += end - n;
      // The loop's own step then lands on the first frame after the silence. A lone zero does not
      // come here and is held against the sine like any other frame.
      n = end - 1;
      continue;
    }
    if (first.Holds(samples, n, static_cast<std::ptrdiff_t>(n))) continue;
    // Only the first 100 places are kept, while `offCount` goes on counting.
    if (sine.off.size() < 100) sine.off.push_back(n);
    ++sine.offCount;
  }
  return sine;
}

// Periods are laid from the first sounding frame, and an incomplete one at the end is not judged.
// A tone whose cycle divides the period cannot show a displacement: 1000 Hz at 48000 repeats every
// 48 frames, so a 480-frame period from another place counts as its own.
PeriodsJudged JudgePeriods(const std::vector<float>& samples, double frequency, double rate, double amplitude,
                           std::size_t periodFrames, std::size_t farthest) {
  PeriodsJudged judged;
  const FirstSine sine(samples, frequency, rate, amplitude);
  // A period of zero frames would keep the loop below on the same frame for ever.
  if (periodFrames == 0) return judged;
  // Whether the period from `frame` holds the sine `shift` frames from it.
  const auto holds = [&](std::size_t frame, std::ptrdiff_t shift) {
    for (std::size_t n = frame; n < frame + periodFrames; ++n) {
      if (!sine.Holds(samples, n, static_cast<std::ptrdiff_t>(n) + shift)) return false;
    }
    return true;
  };
  for (std::size_t frame = sine.start; frame + periodFrames <= samples.size(); frame += periodFrames) {
    const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(frame);
    if (std::all_of(begin, begin + static_cast<std::ptrdiff_t>(periodFrames), [](float x) { return x == 0.0f; })) {
      ++judged.silent;
      continue;
    }
    if (holds(frame, 0)) {
      ++judged.own;
      continue;
    }
    std::optional<std::ptrdiff_t> away;
    // Nearer places are tried first, and at equal distance the earlier one, so the smallest shift
    // that fits is reported. A negative shift means the period holds what belonged earlier in the
    // tone.
    for (std::ptrdiff_t periods = 1; !away && periods <= static_cast<std::ptrdiff_t>(farthest); ++periods) {
      for (const std::ptrdiff_t candidate : {-periods, periods}) {
        if (!away && holds(frame, candidate * static_cast<std::ptrdiff_t>(periodFrames))) away = candidate;
      }
    }
    if (away) {
      judged.ofAnotherPlace.push_back({frame, *away});
    } else {
      ++judged.neither;
    }
  }
  return judged;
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
    // Frame `n` sounds here, so the stretch has at least one frame and the loop moves on.
    std::size_t end = n;
    while (end < samples.size() && !silent(end)) ++end;
    const OneSine stretch = FollowOneSine(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(n),
                                                             samples.begin() + static_cast<std::ptrdiff_t>(end)),
                                          frequency, rate, amplitude);
    for (std::size_t off : stretch.off) {
      // The stretch is a copy that counts from zero, so its frames are moved back to their place
      // in the whole recording.
      if (all.off.size() < 100) all.off.push_back(n + off);
    }
    all.offCount += stretch.offCount;
    n = end;
    while (n < samples.size() && samples[n] == 0.0f) ++n;
    // No silence was passed only when the stretch ran to the end of the recording. Silence that
    // lasts to the end is counted as a loss.
    if (n == end) continue;
    all.silences.push_back(end);
    all.silentFrames += n - end;
  }
  return all;
}

namespace {

// The phase at frame 0 of the sine a sin(w n + phase) that the sounding frames
// in [from, to) follow best; none when they span less than a quarter of its
// cycle, too little to tell its phase from its level.
std::optional<double> FittedPhase(const std::vector<float>& samples, double w, std::size_t from, std::size_t to) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t n = from; n < to; ++n) {
    // Zeros are left out because lost frames would pull the fit towards silence.
    if (samples[n] == 0.0f) continue;
    if (!first) first = n;
    last = n;
    const double c = std::cos(w * static_cast<double>(n));
    const double s = std::sin(w * static_cast<double>(n));
    cc += c * c;
    ss += s * s;
    cs += c * s;
    xc += samples[n] * c;
    xs += samples[n] * s;
  }
  // At 1000 Hz and a rate of 48000 a quarter of the cycle is 12 frames between the first and the
  // last sounding one.
  if (!first || w * static_cast<double>(last - *first) < M_PI / 2) return std::nullopt;
  // Solves the two least-squares equations, cc p + cs q = xc and cs p + ss q = xs, by
  // determinants.
  const double determinant = cc * ss - cs * cs;
  // x[n] = p cos(w n) + q sin(w n), p = a sin(phase), q = a cos(phase).
  const double p = (xc * ss - xs * cs) / determinant;
  const double q = (xs * cc - xc * cs) / determinant;
  return std::atan2(p, q);
}

}  // namespace

std::vector<SilenceShift> ShiftsAcrossSilences(const std::vector<float>& samples, double frequency, double rate,
                                               std::size_t minimum, std::size_t window) {
  struct Silence {
    std::size_t begin, end;
  };
  std::vector<Silence> silences;
  std::size_t n = 0;
  while (n < samples.size() && samples[n] == 0.0f) ++n;
  const std::size_t toneStart = n;
  while (n < samples.size()) {
    if (samples[n] != 0.0f) {
      ++n;
      continue;
    }
    const std::size_t begin = n;
    while (n < samples.size() && samples[n] == 0.0f) ++n;
    // Silence that reaches the end has no tone after it to compare. One shorter than `minimum` is
    // passed over here and may lie inside a fitting window.
    if (n - begin >= minimum && n < samples.size()) silences.push_back({begin, n});
  }
  const double w = 2 * M_PI * frequency / rate;
  std::vector<SilenceShift> shifts;
  for (std::size_t i = 0; i < silences.size(); ++i) {
    // Each side's window stops at the long silence beyond it, which may be out of place itself.
    const std::size_t before = std::max(i > 0 ? silences[i - 1].end : toneStart,
                                        silences[i].begin > window ? silences[i].begin - window : 0);
    const std::size_t after =
        std::min(i + 1 < silences.size() ? silences[i + 1].begin : samples.size(), silences[i].end + window);
    SilenceShift& shift = shifts.emplace_back(silences[i].begin, silences[i].end - silences[i].begin);
    const std::optional<double> leading = FittedPhase(samples, w, before, silences[i].begin);
    const std::optional<double> following = FittedPhase(samples, w, silences[i].end, after);
    // Both phases refer to frame 0 of the recording, so a tone d frames late has a phase lower by
    // w d. The remainder leaves at most half a cycle either way: at 48 frames a cycle, 10 late
    // reads as 10, but 30 late as -18.
    if (leading && following) shift.framesLate = std::remainder(*leading - *following, 2 * M_PI) / w;
  }
  return shifts;
}

std::vector<std::size_t> SineBreaks::Disturbances(std::size_t stallFrames, std::size_t periodFrames) const {
  // The span is measured from the start of a disturbance, not from its last frame. With a stall of
  // 480, a tone start of 100 and a period of 240 it is 480, so frames 1000, 1480 and 1481 give
  // starts at 1000 and 1481.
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
  // Lists at most eight of the frames found off, which can be several for one glitch.
  for (std::size_t i = 0; i < frames.size() && i < 8; ++i) {
    text += ' ';
    text += std::to_string(frames[i]);
  }
  return text;
}

}  // namespace tessaro_testing
