// The floating band readout: its texts and place beside the selected handle,
// following the band's values, the lines its background covers, and a
// released readout that finds no band.

#include "analyzer/windows/FlyingEQReadout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analyzer/Source/ValueKinds.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/FreqGainControlPoint.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/DataForUI.h"
#include "analyzer/windows/tests/EQTesting.h"

namespace {

constexpr std::int32_t kBand = 3;

// A 400 × 200 pane over 20 Hz to 20 kHz (log) and -20 to +20 dB in a graph
// view at (80, 40).
class Readout : public ::testing::Test {
 protected:
  Readout() {
    owner_.AttachTo(window_, 80, 40);
    owner_.SetSize(400, 200);
    readout_.AttachTo(window_, 0, 0);
    pane_.AttachTo(owner_, 0, 0);
    pane_.PrepareBitmap({0, 0, 400, 200});
    pane_.SetSize(400, 200);
    pane_.xAxis.SetMinimum(20);
    pane_.xAxis.SetMaximum(20000);
    pane_.xAxis.SetLog(true);
    pane_.yAxis.SetMinimum(-20);
    pane_.yAxis.SetMaximum(20);
    frequency_ = device_.Put<ValuePreemptiveWithControlPoints>(kBand, DataForUI::kFrequency, 440);
    gain_ = device_.Put<ValuePreemptiveWithControlPoints>(kBand, DataForUI::kGain, -6);
    device_.Put<ValuePreemptive>(kBand, DataForUI::kWidth, 1.5f);
  }
  // Where the readout's left and top edges belong for a band at (f, g).
  // Shown once its window is.
  static bool Shown(const FlyingEQReadout& readout) { return readout.State().VisibleFlag(); }
  Point Expected(float frequency, float gain) const {
    const float x = std::floor(80 - 4 + pane_.xAxis.Normalize(frequency) * 400 + 0.5f - 45 - 2);
    const float y = std::floor(40 - 4 + (1 - pane_.yAxis.Normalize(gain)) * 200 + 0.5f);
    return {std::fmax(x, 0.0f), std::fmax(y, 0.0f)};
  }

  Grandel::UsesGdiPlus gdiplus_;
  eqtesting::BandDevice device_{1};
  ValuePreemptiveWithControlPoints* frequency_;
  ValuePreemptiveWithControlPoints* gain_;
  Grandel::View window_;
  Grandel::View owner_;
  GraphPane pane_{nullptr};
  FreqGainControlPoint handle_{&pane_, kBand};
  FlyingEQReadout readout_{&device_, &owner_};
};

TEST_F(Readout, ShowsTheSelectedBandBesideItsHandle) {
  EXPECT_EQ(readout_.GetSize(), (Size{45, 31}));
  EXPECT_TRUE(readout_.SupportsFeature(4));
  EXPECT_FALSE(readout_.SupportsFeature(0));
  readout_.ShowBand(&handle_, kBand);
  EXPECT_TRUE(Shown(readout_));
  EXPECT_EQ(readout_.FrequencyText(), frequency_->FormatRaw(440));
  EXPECT_EQ(readout_.NoteText(), UString(u"A4 +0"));
  EXPECT_EQ(readout_.GainText(), gain_->FormatRaw(-6));
  EXPECT_EQ(readout_.GetPosition(), Expected(440, -6));
  EXPECT_EQ(readout_.GetPosition().y, 166.0f);

  frequency_->UpdateFromDeviceAndNotify(880, 0);
  EXPECT_EQ(readout_.NoteText(), UString(u"A5 +0"));
  EXPECT_EQ(readout_.GetPosition(), Expected(880, -6));
  gain_->UpdateFromDeviceAndNotify(12, 0);
  EXPECT_EQ(readout_.GainText(), gain_->FormatRaw(12));
  EXPECT_EQ(readout_.GetPosition(), Expected(880, 12));
  // Near the pane's left and top edges it stays inside the owner's parent.
  frequency_->UpdateFromDeviceAndNotify(20, 0);
  gain_->UpdateFromDeviceAndNotify(20, 0);
  EXPECT_EQ(readout_.GetPosition(), (Point{29, 36}));
  owner_.SetPosition(10, 2);
  readout_.PlaceNearHandle();
  EXPECT_EQ(readout_.GetPosition(), (Point{0, 0}));
}

TEST_F(Readout, NoBandOrAReleasedReadoutHidesAndStopsListening) {
  readout_.ShowBand(&handle_, kBand);
  EXPECT_EQ(frequency_->GetListenerCount(), 1);
  readout_.ShowBand(nullptr, 0);
  EXPECT_FALSE(Shown(readout_));
  EXPECT_TRUE(readout_.FrequencyText().empty());
  EXPECT_EQ(frequency_->GetListenerCount(), 0);
  EXPECT_EQ(gain_->GetListenerCount(), 0);

  readout_.ShowBand(&handle_, kBand);
  readout_.Release();
  EXPECT_FALSE(Shown(readout_));
  EXPECT_EQ(frequency_->GetListenerCount(), 0);
  readout_.ShowBand(&handle_, kBand);
  EXPECT_FALSE(Shown(readout_));
  EXPECT_TRUE(readout_.FrequencyText().empty());
  // A band without a frequency value finds nothing to show either.
  FlyingEQReadout other(&device_, &owner_);
  other.ShowBand(&handle_, 5);
  EXPECT_FALSE(Shown(other));
}

TEST_F(Readout, TheBackgroundCoversTheLinesInUse) {
  struct Case {
    float frequency;  // 10 Hz has no note name
    bool gain;
    int coveredRows;
  };
  for (const Case& c : {Case{10, false, 11}, Case{440, false, 21}, Case{10, true, 21}, Case{440, true, 31}}) {
    eqtesting::BandDevice device(1);
    device.Put<ValuePreemptiveWithControlPoints>(kBand, DataForUI::kFrequency, c.frequency);
    if (c.gain) device.Put<ValuePreemptiveWithControlPoints>(kBand, DataForUI::kGain, -6);
    FlyingEQReadout readout(&device, &owner_);
    readout.ShowBand(&handle_, kBand);
    Grandel::testing::TestSurface surface(45, 31);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    readout.Draw(context);
    // The right edge holds no text.
    EXPECT_EQ(surface.Pixel(44, c.coveredRows - 1) >> 24, 127u) << c.frequency << " " << c.gain;
    if (c.coveredRows < 31) {
      EXPECT_EQ(surface.Pixel(44, c.coveredRows), 0u) << c.frequency << " " << c.gain;
    }
  }
  FlyingEQReadout idle(&device_, &owner_);
  Grandel::testing::TestSurface surface(45, 31);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  idle.Draw(context);
  EXPECT_EQ(surface.MaximumAlpha(), 0);
}

}  // namespace
