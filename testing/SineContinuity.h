#pragma once
// Where a recorded sine leaves itself. A sine obeys x[n] = 2 cos(w) x[n-1] -
// x[n-2] up to rounding, so a sample that does not is a discontinuity: a lost,
// repeated or stale period breaks the sine wherever it falls, whatever its
// phase. Checked from the first sample of the tone on (a played tone comes
// back after silence).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro_testing {

struct SineBreaks {
  std::size_t toneStart = 0;        // the tone's first sample (a played tone's round trip)
  std::vector<std::size_t> frames;  // every sample off the sine
  std::size_t glitches = 0;         // separate places where it broke
  std::vector<std::size_t> starts;  // the first sample off the sine of each

  // The disturbances of the audio these breaks make, as one stall of the
  // machine makes them: breaks within `stallFrames` (the stall and the
  // catch-up after it) of the first break of their group count once, and so
  // do breaks within the tone's round trip and a period (a period the program
  // missed breaks a played-back tone where its input is missing and again,
  // one round trip later, where its output is; a repeated or stale period
  // breaks it at both ends). A group never grows past its span from its first
  // break, so audio that keeps breaking counts as many disturbances. The
  // first break of each, in order.
  std::vector<std::size_t> Disturbances(std::size_t stallFrames, std::size_t periodFrames) const;
  std::string Describe() const;
};

// `amplitude` is the tone's peak in sample units; a break is a sample more than
// a thousandth of it off the sine (rounding leaves a few units, a lost period
// tens of thousands).
SineBreaks FindBreaks(const std::vector<std::int32_t>& samples, double frequency, double rate, double amplitude);

// A recording that keeps the interface's time, lost frames being silence in
// their place: every other frame must lie on the one sine its first two
// frames begin, wherever it lies, whatever silence comes before it. A lost
// frame not put in its place shifts the sine after it, a repeated or torn
// one leaves it.
struct OneSine {
  std::size_t start = 0;         // the tone's first frame
  std::vector<std::size_t> off;  // frames off the sine (at most the first 100)
  std::size_t offCount = 0;
  std::vector<std::size_t> silences;  // where each stretch of silence after the start begins
  std::size_t silentFrames = 0;
};

// `amplitude` in the samples' units; a frame more than a thousandth of it
// off the sine is off.
OneSine FollowOneSine(const std::vector<float>& samples, double frequency, double rate, double amplitude);

// A period of a recording that keeps the interface's time holding exactly
// the audio of another place: where it lies on the one sine (FollowOneSine),
// its frames are those a whole number of periods before or after it.
struct PeriodOfAnotherPlace {
  std::size_t frame;           // its first
  std::ptrdiff_t periodsAway;  // where its audio belongs, negative before it
};

// The recording judged period by period, `periodFrames` frames each from the
// tone's first frame on: each holds its own place on the sine, or silence, or
// the audio of another place up to `farthest` periods away (listed), or
// neither (the rest, counted). A tone whose cycles fill a whole number of
// periods within `farthest` tells some places apart from others in no way.
struct PeriodsJudged {
  std::size_t own = 0;
  std::size_t silent = 0;
  std::vector<PeriodOfAnotherPlace> ofAnotherPlace;
  std::size_t neither = 0;
};
PeriodsJudged JudgePeriods(const std::vector<float>& samples, double frequency, double rate, double amplitude,
                           std::size_t periodFrames, std::size_t farthest);

// A recording whose losses are kept as silence, though not always as long as
// the interface's frames they stand for (a loss known only by its time): the
// frames of each stretch between two silences must lie on one sine of their
// own. A lost frame left out, or a repeated or torn one, leaves it.
OneSine FollowSineBetweenLosses(const std::vector<float>& samples, double frequency, double rate, double amplitude);

// Where a recording that keeps the interface's time puts the tone after a
// silence, against the tone before it: how many frames late (negative: early)
// the frames after it lie, the silence taken for as many of the interface's
// frames. Each side's phase is fitted to its `window` frames nearest the
// silence, silent frames left out, so that shorter losses in their place
// change nothing; a shift is told apart within half a cycle of the tone
// either way, so a low tone measures long ones.
struct SilenceShift {
  std::size_t frame = 0;  // the silence's first
  std::size_t silentFrames = 0;
  std::optional<double> framesLate;  // none where either side holds too little of the tone to tell
};
// Each silence of at least `minimum` frames after the tone's first frame,
// judged or not.
std::vector<SilenceShift> ShiftsAcrossSilences(const std::vector<float>& samples, double frequency, double rate,
                                               std::size_t minimum, std::size_t window);

}  // namespace tessaro_testing
