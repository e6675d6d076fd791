// The scope's trigger search, its stabilisations and its copies out of the rings.

#include <gtest/gtest.h>

#include <algorithm>

#include "analyzer/Source/tests/EngineSignals.h"

namespace {

using engine_testing::Noise;
using engine_testing::Sine;

// Fills only the comparison mode, the level and the two slopes. The method, the force flag and the
// choice of searched inputs keep their defaults, so a test that depends on one of those has to set
// it afterwards.
ScopeTriggerSettings Settings(std::int32_t mode, float level, bool positive, bool negative) {
  ScopeTriggerSettings settings;
  settings.compareMode = mode;
  settings.level = level;
  settings.onPositiveSlope = positive;
  settings.onNegativeSlope = negative;
  return settings;
}

// One pair of neighbouring samples, `now` then `next`, and whether that pair counts as a trigger
// under the given mode, level and slopes.
struct CrossingCase {
  std::int32_t mode;
  float level;
  bool positive, negative;
  float now, next;
  bool matches;
};

// Each case is searched as a ring of two samples, which holds exactly one pair, so the result
// depends on the comparison rule alone.
TEST(ScopeCrossings, EveryCompareModeAndSlope) {
  // A rising crossing needs now < level <= next, a falling one now >= level > next. At level 0 the
  // pair (-0.1, 0) therefore triggers and (0, 0.1) does not, so a signal that touches the level is
  // not counted twice.
  constexpr auto kLevel = ScopeTriggerSettings::kCompareLevel;
  // Here the first sample must already have reached the level, and the second only gives the
  // direction. (0.4, 0.9) fails at 0.5 because 0.4 is still below it. Equal samples count as
  // rising, not as falling. With the level at -0.5 the reached side lies below it: -0.6 qualifies,
  // -0.5 itself does not.
  constexpr auto kReached = ScopeTriggerSettings::kCompareLevelReached;
  // The level is applied on both sides of zero while the slope keeps its sign. For a magnitude of
  // 0.5, rising from -0.6 to -0.5 triggers just as rising from 0.4 to 0.5 does, and -0.5 to -0.6
  // counts as falling.
  constexpr auto kMagnitude = ScopeTriggerSettings::kCompareMagnitude;
  const CrossingCase cases[] = {
      // A sample exactly at the level counts as crossed.
      {kLevel, 0.0f, true, false, -0.1f, 0.0f, true},
      {kLevel, 0.0f, true, false, 0.0f, 0.1f, false},
      {kLevel, 0.0f, true, false, -0.2f, -0.1f, false},
      {kLevel, 0.0f, false, true, 0.0f, -0.1f, true},
      {kLevel, 0.0f, false, true, 0.1f, 0.0f, false},
      {kLevel, 0.5f, true, true, 0.6f, 0.4f, true},
      {kLevel, 0.5f, true, true, 0.4f, 0.6f, true},
      {kLevel, 0.5f, false, false, 0.4f, 0.6f, false},
      {kReached, 0.5f, true, false, 0.5f, 0.5f, true},
      {kReached, 0.5f, true, false, 0.4f, 0.9f, false},
      {kReached, 0.5f, false, true, 0.6f, 0.5f, true},
      {kReached, 0.5f, false, true, 0.5f, 0.5f, false},
      {kReached, -0.5f, true, false, -0.6f, -0.6f, true},
      {kReached, -0.5f, true, false, -0.5f, 0.0f, false},
      {kReached, -0.5f, false, true, -0.6f, -0.7f, true},
      {kReached, 0.5f, true, true, 0.5f, 0.0f, true},
      // A negative magnitude level behaves as its magnitude.
      {kMagnitude, -0.5f, true, false, 0.4f, 0.5f, true},
      {kMagnitude, -0.5f, true, false, -0.6f, -0.5f, true},
      {kMagnitude, -0.5f, true, false, 0.6f, 0.7f, false},
      {kMagnitude, 0.5f, false, true, 0.5f, 0.4f, true},
      {kMagnitude, 0.5f, false, true, -0.5f, -0.6f, true},
      {kMagnitude, 0.5f, false, true, -0.6f, -0.7f, false},
  };
  for (const CrossingCase& c : cases) {
    const float ring[] = {c.now, c.next};
    std::int32_t point = -1;
    const auto settings = Settings(c.mode, c.level, c.positive, c.negative);
    EXPECT_EQ(FFTProcessor::FindFirstTrigger(ring, 0, 2, settings, &point), c.matches)
        << "mode " << c.mode << " level " << c.level << " (" << c.now << ", " << c.next << ")";
    if (c.matches) {
      // The trigger point is the second sample of the pair, hence index 1 and not 0.
      EXPECT_EQ(point, 1);
    }
    // The search for all points must agree with the search for the first. One pair can yield one
    // point at most, so two entries are enough room.
    std::int32_t list[2] = {};
    EXPECT_EQ(FFTProcessor::FindAllTriggers(ring, 0, 2, settings, list), c.matches ? 1 : 0);
  }
}

TEST(ScopeCrossings, TheSearchStopsBeforeItsEndAndFindsTheFirstPoint) {
  const float ramp[] = {-2, -1, 1, -1, 1, -1, 1};
  const auto settings = Settings(ScopeTriggerSettings::kCompareLevel, 0.0f, true, false);
  std::int32_t point = 0;
  ASSERT_TRUE(FFTProcessor::FindFirstTrigger(ramp, 0, 7, settings, &point));
  // The first rising pair is (-1, 1) at indices 1 and 2, and the later of the two is reported. The
  // others end at 4 and 6, which makes three in all.
  EXPECT_EQ(point, 2);
  std::int32_t list[8] = {};
  EXPECT_EQ(FFTProcessor::FindAllTriggers(ramp, 0, 7, settings, list), 3);
  EXPECT_EQ(list[2], 6);
  // Pairs run while i < to - 1: the pair ending at `to` is not looked at.
  EXPECT_EQ(FFTProcessor::FindAllTriggers(ramp, 0, 6, settings, list), 2);
  // From 3 to 4 there is no complete pair inside the range, so nothing is found although samples 3
  // and 4 do cross zero.
  EXPECT_FALSE(FFTProcessor::FindFirstTrigger(ramp, 3, 4, settings, &point));
}

// A view's capture state A with its trace arrays.
struct Capture {
  // 88201 is 2 x 44100 + 1: room for 44100 samples on either side of the trigger and the trigger
  // itself.
  static constexpr std::int32_t kTrace = 88201;
  std::unique_ptr<ScopeCaptureState> state = std::make_unique<ScopeCaptureState>();
  // The fill of -9 marks entries that no copy has written, so a test can tell an untouched trace
  // from one that received silence.
  std::vector<float> left = std::vector<float>(kTrace, -9.0f), right = std::vector<float>(kTrace, -9.0f);
  std::vector<float> leftHistory = std::vector<float>(2048, 0.0f), rightHistory = std::vector<float>(2048, 0.0f);

  // `timeMaximum` is the number of samples shown after the trigger: 3000 gives a length of 47101.
  // It may be negative, which ends the window before the trigger; -44000 leaves 101 samples. The
  // state keeps bare pointers into the vectors, so these must not be resized while the state is in
  // use.
  explicit Capture(std::int32_t timeMaximum = 3000) {
    state->leftDestination = left.data();
    state->rightDestination = right.data();
    state->leftHistory = leftHistory.data();
    state->rightHistory = rightHistory.data();
    state->length = 44100 + timeMaximum + 1;
    state->preTriggerSamples = 44100;
    // 44100 - 512: the stretch compared with the history begins 512 samples before the trigger's
    // place in the window.
    state->comparisonOffset = 43588;
    // Equals the size of the history vectors; raising it alone would let a history update run past
    // their end.
    state->stabilisationSpan = 2048;
    state->searchMargin = 1024;
    state->newSamples = 1024;
  }
};

// Feeds both channels in blocks of 1024, as the capture's `newSamples` expects. The count comes
// from `left` alone, so `right` must be at least as long.
void FeedBoth(FFTProcessor& engine, const std::vector<float>& left, const std::vector<float>& right) {
  for (std::size_t offset = 0; offset < left.size(); offset += 1024) {
    // The last block may be short: 70000 samples are 68 full blocks and one of 368.
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(1024, left.size() - offset));
    engine.AddBlock(left.data(), right.data(), 0, static_cast<std::int32_t>(offset), count, 1024);
  }
}

TEST(ScopeTriggeredCopy, ARisingZeroCrossingLandsAtTimeZero) {
  auto engine = std::make_unique<FFTProcessor>();
  const auto sine = Sine(70000, 1.0 / 97.3, 0.8);
  FeedBoth(*engine, sine, sine);
  Capture capture;
  ScopeTriggerSettings settings = Settings(ScopeTriggerSettings::kCompareLevel, 0.0f, true, false);
  settings.method = ScopeTriggerSettings::kMethodNormal;
  ASSERT_TRUE(engine->CopyTriggeredWindow(*capture.state, ScopeChannelSelection{}, settings, kStabiliseNone));
  // Index 44100 is `preTriggerSamples`, where the trigger point is placed. The point is the second
  // sample of its pair, so it is at or above zero and its predecessor is below.
  EXPECT_GE(capture.left[44100], 0.0f);
  EXPECT_LT(capture.left[44099], 0.0f);
  EXPECT_EQ(capture.right[44100], capture.left[44100]);
  const std::int32_t w = capture.state->windowRingPosition;
  // Counts the samples between the end of the window and the write position.
  EXPECT_EQ(capture.state->samplesAfterWindow, engine->WritePosition() - w - capture.state->length);
  // The point lies in the newest block's search interval.
  const std::int32_t span = std::max(44100 + 1024, 1024 + capture.state->length);
  EXPECT_GE(w + 44100, engine->WritePosition() - span + 44100);
  EXPECT_LT(w + 44100, engine->WritePosition() - span + 44100 + 1024);
}

TEST(ScopeTriggeredCopy, TheEarlierOfTwoSearchedInputsDecides) {
  // Both assignments are tried, so a search that simply prefers one channel would fail one of the
  // rounds.
  for (const bool rightFirst : {false, true}) {
    auto engine = std::make_unique<FFTProcessor>();
    // Which sine crosses first depends on where the searched interval starts, here 4025 samples
    // before the end, at sample 65975. The unshifted sine next rises through zero near 66000,
    // ahead of the shifted one. Another signal length can reverse that order.
    const auto early = Sine(70000, 1.0 / 500.0, 0.8, 0.0);
    const auto late = Sine(70000, 1.0 / 500.0, 0.8, -1.0);
    FeedBoth(*engine, rightFirst ? late : early, rightFirst ? early : late);
    Capture capture;
    ScopeTriggerSettings settings = Settings(ScopeTriggerSettings::kCompareLevel, 0.0f, true, false);
    settings.method = ScopeTriggerSettings::kMethodNormal;
    settings.onRight = true;
    ASSERT_TRUE(engine->CopyTriggeredWindow(*capture.state, ScopeChannelSelection{}, settings, kStabiliseNone));
    // Only the channel that triggered has its crossing at index 44100; the other is copied from
    // the same window and is at some other phase there.
    const auto& triggered = rightFirst ? capture.right : capture.left;
    EXPECT_GE(triggered[44100], 0.0f) << rightFirst;
    EXPECT_LT(triggered[44099], 0.0f) << rightFirst;
  }
}

TEST(ScopeTriggeredCopy, WithoutACrossingAutoShowsTheNewestAndNormalNothing) {
  auto engine = std::make_unique<FFTProcessor>();
  // A constant 0.3 never meets the level of 0.5, so no search can succeed.
  const std::vector<float> level(70000, 0.3f);
  FeedBoth(*engine, level, level);
  ScopeTriggerSettings settings = Settings(ScopeTriggerSettings::kCompareLevel, 0.5f, true, false);
  for (const std::int32_t stabilisation : {kStabiliseNone, kStabiliseLeastSquares}) {
    Capture normal;
    settings.method = ScopeTriggerSettings::kMethodNormal;
    EXPECT_FALSE(engine->CopyTriggeredWindow(*normal.state, ScopeChannelSelection{}, settings, stabilisation));
    // A refused copy leaves the trace as it was.
    EXPECT_EQ(normal.left[0], -9.0f);
    Capture forced;
    // Forcing makes the normal method show a window without a crossing. The flag is cleared again
    // below so that the automatic case has to succeed by its method alone.
    settings.force = true;
    EXPECT_TRUE(engine->CopyTriggeredWindow(*forced.state, ScopeChannelSelection{}, settings, stabilisation));
    settings.force = false;
    Capture automatic;
    settings.method = ScopeTriggerSettings::kMethodAuto;
    ASSERT_TRUE(engine->CopyTriggeredWindow(*automatic.state, ScopeChannelSelection{}, settings, stabilisation));
    EXPECT_EQ(automatic.left[0], 0.3f);
    // The newest window is expected only without stabilisation; with least squares the position is
    // left unchecked.
    if (stabilisation == kStabiliseNone) {
      EXPECT_EQ(automatic.state->windowRingPosition, engine->WritePosition() - automatic.state->length);
    }
  }
  // No searched input: nothing, whatever the method.
  settings.onLeft = false;
  Capture none;
  // The settings still hold the automatic method, which showed a window above; with no input to
  // search it refuses too.
  EXPECT_FALSE(engine->CopyTriggeredWindow(*none.state, ScopeChannelSelection{}, settings, kStabiliseNone));
}

TEST(ScopeTriggeredCopy, EverySearchFailsRightAfterAReset) {
  auto engine = std::make_unique<FFTProcessor>();
  const auto sine = Sine(70000, 1.0 / 97.3, 0.8);
  FeedBoth(*engine, sine, sine);
  // Enough samples for a full window were fed before this, so the refusals below come from the
  // reset and not from a short signal.
  engine->Reset();
  ScopeTriggerSettings settings;
  for (const std::int32_t method : {0, 1, 2, 3}) {
    for (const std::int32_t stabilisation : {0, 1, 2}) {
      settings.method = method;
      Capture capture;
      EXPECT_FALSE(engine->CopyTriggeredWindow(*capture.state, ScopeChannelSelection{}, settings, stabilisation))
          << method << " " << stabilisation;
    }
  }
}

TEST(ScopeRouting, SourcesAndCapturedSidesGoToTheirDestinations) {
  auto engine = std::make_unique<FFTProcessor>();
  const std::vector<float> left(60000, 0.25f), right(60000, 0.75f);
  FeedBoth(*engine, left, right);
  struct RoutingCase {
    ScopeChannelSelection selection;
    float leftTrace, rightTrace;
    bool copies;
  };
  // Source 0 sends each channel to its own trace if that side is captured. Sources 1 and 2 write a
  // single trace to the left destination and ignore the side flags: {1, false, false} still
  // copies, giving 0.25 + 0.75 = 1, and {2, true, true} leaves the right trace untouched.
  const RoutingCase cases[] = {
      {{0, true, true}, 0.25f, 0.75f, true},  {{0, true, false}, 0.25f, -9.0f, true},
      {{0, false, true}, -9.0f, 0.75f, true}, {{0, false, false}, -9.0f, -9.0f, false},
      {{1, false, false}, 1.0f, -9.0f, true}, {{2, true, true}, 0.5f, -9.0f, true},
  };
  for (const RoutingCase& c : cases) {
    Capture capture;
    EXPECT_EQ(engine->CopyTriggeredWindow(*capture.state, c.selection, ScopeTriggerSettings{}, kStabiliseNone),
              c.copies);
    EXPECT_EQ(capture.left[10], c.leftTrace) << c.selection.source;
    EXPECT_EQ(capture.right[10], c.rightTrace) << c.selection.source;
  }
}

// A waveform shown last time lies 300 samples into the comparison range: both
// stabilisations find it.
TEST(ScopeStabilisation, BothMethodsRecoverAKnownShift) {
  for (const std::int32_t method : {kStabiliseLeastSquares, kStabiliseCrossCorrelation}) {
    auto engine = std::make_unique<FFTProcessor>();
    const auto noise = Noise(60000, 1.0, 9);
    FeedBoth(*engine, noise, noise);
    Capture capture;
    const std::int32_t pos = engine->WritePosition();
    const std::int32_t span = 2048 + capture.state->length;
    // First ring position of the comparison range. The noise is indexed with it directly, which
    // works only while samples still lie in the ring where they were fed; a signal long enough to
    // be compacted would need the ring itself, as in HistoriesTakeOnlyHeldSamples.
    const std::int32_t start = pos - span + 43588;
    std::copy_n(noise.begin() + start + 300, 2048, capture.leftHistory.begin());
    std::copy_n(noise.begin() + start + 300, 2048, capture.rightHistory.begin());
    ASSERT_TRUE(engine->CopyTriggeredWindow(*capture.state, ScopeChannelSelection{}, ScopeTriggerSettings{}, method));
    // The match is at start + 300, and the window begins 43588 samples earlier, so the waveform
    // reappears at the same place in the trace as last time.
    EXPECT_EQ(capture.state->windowRingPosition, start + 300 - 43588) << method;
    EXPECT_EQ(capture.left[0], noise[start + 300 - 43588]);
  }
}

// Every candidate matches the silent history with an error of 0, so the first one, at shift 0,
// must be kept.
TEST(ScopeStabilisation, LeastSquaresOverSilenceTakesTheFirstCandidate) {
  auto engine = std::make_unique<FFTProcessor>();
  const std::vector<float> silence(60000, 0.0f);
  FeedBoth(*engine, silence, silence);
  Capture capture;
  ASSERT_TRUE(engine->CopyTriggeredWindow(*capture.state, ScopeChannelSelection{}, ScopeTriggerSettings{},
                                          kStabiliseLeastSquares));
  const std::int32_t start = engine->WritePosition() - (2048 + capture.state->length) + 43588;
  EXPECT_EQ(capture.state->windowRingPosition, start - 43588);
}

TEST(ScopeStabilisation, WithoutAnyQualifyingCandidateTheNewestWindowIsShown) {
  auto engine = std::make_unique<FFTProcessor>();
  const std::vector<float> loud(60000, 8.0f);
  FeedBoth(*engine, loud, loud);
  Capture capture;  // silent histories: every error is 1024 x 64 x 2
  ASSERT_TRUE(engine->CopyTriggeredWindow(*capture.state, ScopeChannelSelection{}, ScopeTriggerSettings{},
                                          kStabiliseLeastSquares));
  // Each difference is 8, its square 64, and 1024 samples on two channels add up to 131072. The
  // candidates tie as they do over silence, but here none is accepted and the window ends at the
  // write position.
  EXPECT_EQ(capture.state->windowRingPosition, engine->WritePosition() - capture.state->length);
  // The history is still replaced by what was shown, which gives the next call something to match.
  EXPECT_EQ(capture.leftHistory[0], 8.0f);
}

// Candidates of a square wave against a silent reference: every correlation is
// 0, and the last candidate wins; every least-squares error is the same, and
// the first wins.
TEST(ScopeStabilisation, TieRulesOnTriggerCandidates) {
  auto engine = std::make_unique<FFTProcessor>();
  std::vector<float> square(70000);
  // Samples 0 to 99 are -0.5, 100 to 199 are 0.5, and so on: one rising edge every 200 samples,
  // about five in a searched interval of 1024.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 100) % 2 ? 0.5f : -0.5f;
  FeedBoth(*engine, square, square);
  ScopeTriggerSettings settings = Settings(ScopeTriggerSettings::kCompareLevel, 0.0f, true, false);
  settings.method = ScopeTriggerSettings::kMethodNormal;
  for (const std::int32_t method : {kStabiliseLeastSquares, kStabiliseCrossCorrelation}) {
    // A new capture for each method, because a successful copy overwrites the history and the tie
    // needs a silent one.
    Capture capture;
    ASSERT_TRUE(engine->CopyTriggeredWindow(*capture.state, ScopeChannelSelection{}, settings, method));
    const auto& state = *capture.state;
    ASSERT_GE(state.candidateCount1, 4);
    // Only the left input is searched, so the second list stays empty.
    EXPECT_EQ(state.candidateCount2, 0);
    const std::int32_t chosen =
        method == kStabiliseLeastSquares ? state.candidates1[0] : state.candidates1[state.candidateCount1 - 1];
    // Candidates are ring positions of trigger points; the window starts 44100 samples before the
    // chosen one.
    EXPECT_EQ(state.windowRingPosition, chosen - 44100) << method;
  }
}

// A short visible span puts the history window past the newest sample: what
// is not held is silence, not stale ring contents.
TEST(ScopeStabilisation, HistoriesTakeOnlyHeldSamples) {
  auto engine = std::make_unique<FFTProcessor>();
  const auto noise = Noise(FFTProcessor::kRingLength + 5000, 0.5, 4);
  FeedBoth(*engine, noise, noise);  // compacted: stale samples lie past the write position
  Capture capture(-44000);          // 101 samples
  ASSERT_EQ(capture.state->length, 101);
  // The comparison range starts 2048 samples before the newest; the shown
  // waveform lies 700 samples into it.
  const std::int32_t pos = engine->WritePosition();
  const std::int32_t offset = pos - 2048 + 700;
  // Only the first 1024 samples of a history take part in the comparison, so filling that much is
  // enough for an exact match. They are all held: 700 + 1024 is less than 2048.
  std::copy_n(engine->Ring(0) + offset, 1024, capture.leftHistory.begin());
  std::copy_n(engine->Ring(1) + offset, 1024, capture.rightHistory.begin());
  // Makes sure that there is stale, non-zero data past the write position; otherwise the silence
  // expected below would prove nothing.
  ASSERT_NE(engine->Ring(0)[pos + 10], 0.0f);
  ASSERT_TRUE(engine->CopyTriggeredWindow(*capture.state, ScopeChannelSelection{}, ScopeTriggerSettings{},
                                          kStabiliseLeastSquares));
  ASSERT_EQ(capture.state->windowRingPosition, offset - 43588);
  // 2048 - 700 = 1348 samples are held from the match on. The remaining 700 entries of each
  // history must be zero.
  const std::int32_t held = pos - offset;
  for (std::int32_t i = 0; i < held; ++i) ASSERT_EQ(capture.leftHistory[i], engine->Ring(0)[offset + i]) << i;
  for (std::int32_t i = held; i < 2048; ++i) {
    ASSERT_EQ(capture.leftHistory[i], 0.0f) << i;
    ASSERT_EQ(capture.rightHistory[i], 0.0f) << i;
  }
}

TEST(ScopeLatestCopy, CopiesOnlyAWindowThatIsHeld) {
  auto engine = std::make_unique<FFTProcessor>();
  const auto noise = Noise(5000, 0.5, 6);
  FeedBoth(*engine, noise, noise);
  Capture capture;
  // The window starts 400 samples before the end, at 5000 - 400 = 4600. Its 300 samples go to
  // trace indices 100 to 399, and 100 newer samples remain after it.
  capture.state->startIndex = 100;
  capture.state->length = 300;
  ASSERT_TRUE(engine->CopyLatestWindow(*capture.state, ScopeChannelSelection{}, 400));
  EXPECT_EQ(capture.left[100], noise[4600]);
  EXPECT_EQ(capture.right[399], noise[4899]);
  EXPECT_EQ(capture.left[400], -9.0f);
  EXPECT_EQ(capture.state->windowRingPosition, 4600);
  EXPECT_EQ(capture.state->samplesAfterWindow, 100);
  // More than is held, or a window past the newest sample: refused.
  EXPECT_FALSE(engine->CopyLatestWindow(*capture.state, ScopeChannelSelection{}, 5001));
  // Starting 200 samples back, a length of 300 would need 100 samples that have not arrived.
  EXPECT_FALSE(engine->CopyLatestWindow(*capture.state, ScopeChannelSelection{}, 200));
  EXPECT_FALSE(engine->CopyLatestWindow(*capture.state, ScopeChannelSelection{0, false, false}, 400));
}

}  // namespace
