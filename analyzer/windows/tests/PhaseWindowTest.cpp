// The phase window with an empty text table, so every text shows its key:
// a fresh window's axes, fields and labels, the two forms with their own
// limits, the field rules and refusals, the sample rate, the label
// generators, and settings kept across windows, hand-edited ones included.

#include "analyzer/windows/PhaseWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/framework/UsesGdiPlus.h"
#include "analyzer/framework/ViewInput.h"
#include "analyzer/framework/tests/ViewTesting.h"
#include "analyzer/windows/tests/PhaseTesting.h"
#include "analyzer/windows/tests/WindowTesting.h"

using namespace PreferenceKeyTable;

namespace {

using Grandel::kModifierShift;
using phase_testing::kPi;
using windows_testing::kGhost;

// Keeps the size from the latest ResizeToolArea call, so a test can compare what the window asked
// its host for with what the window itself ended up with. An earlier size is overwritten, not
// collected.
class LastSizeRecorder : public WindowManager {
 public:
  void ResizeToolArea(const Size& size) override { last = size; }
  void MakeActive(bool, std::int32_t) override {}
  bool HasSetup() const override { return true; }
  Size last;
};

// Hidden label views stay in the vector and are skipped here, so the result can be shorter than
// the label list beside it: a fresh window has 17 horizontal labels and 9 shown texts.
std::vector<UString> ShownTexts(const std::vector<std::unique_ptr<TextView>>& views) {
  std::vector<UString> texts;
  for (const auto& view : views) {
    if (view->IsVisible()) texts.push_back(view->GetLayout()->GetText());
  }
  return texts;
}

std::vector<double> Values(const std::vector<PhaseAxisLabel>& labels) {
  std::vector<double> values;
  for (const PhaseAxisLabel& label : labels) values.push_back(label.value);
  return values;
}

// Resets a field as a double-click does.
void Reset(NumericField& field) { field.MouseDown({1, 1}, 0, true); }

// Preferences are static state shared between tests, so they are cleared before and after each
// one; otherwise the limits or modes one test leaves behind would become the next test's starting
// values. Each window opened within a test shares the fixture's ghost, controller, window manager
// and root view.
class PhaseWindowTest : public ::testing::Test {
 protected:
  PhaseWindowTest() { Grandel::Preference::ResetForTesting(); }
  ~PhaseWindowTest() override { Grandel::Preference::ResetForTesting(); }
  // Attaches the window before handing it over, as the tests expect finished labels and a linked
  // view. Settings meant for a window must be stored before this call.
  std::unique_ptr<PhaseWindow> Open(float width = 1024, float height = 512) {
    auto window = std::make_unique<PhaseWindow>(
        AnalysisWindowArgs{&screen_.root(), &ghost_, &windowManager_, &controller_, width, height});
    window->AttachToDevice();
    return window;
  }
  // Goes through the ghost's global value and not through the window, so a test sees whether the
  // window notices a change made elsewhere.
  void SetRate(float rate) { ghost_.GetGlobalValue(DeviceGhost::kSampleRate)->SetFromControl(rate, 0, nullptr); }
  template <typename Write>
  void StoreSettings(Write write) {
    // Uses the uid of the fixture's ghost, the key under which a window opened later looks up its
    // settings.
    Grandel::Preference preference(kGhost.uid);
    write(preference);
  }

  // Declared first, so GDI+ starts before the other members are built and ends after they are
  // destroyed.
  Grandel::UsesGdiPlus gdiplus_;
  model_testing::Texts texts_{};
  DeviceGhost ghost_{kGhost};
  NVEQAnalysisController controller_{nullptr};
  LastSizeRecorder windowManager_;
  Grandel::testing::TestWindow screen_{1600, 1200};
};

TEST_F(PhaseWindowTest, FreshWindowIsRectangularAndLogarithmic) {
  auto window = Open();
  PhaseView& view = window->GetPhaseView();
  EXPECT_FALSE(view.Polar());
  EXPECT_FALSE(view.LinearFrequency());
  EXPECT_FLOAT_EQ(view.Pane().xAxis.min, -2 * kPi);
  EXPECT_FLOAT_EQ(view.Pane().xAxis.max, 2 * kPi);
  EXPECT_EQ(view.Pane().yAxis.min, 10);
  EXPECT_EQ(view.Pane().yAxis.max, 22050);
  // Zoom 1 stands for -π..π in the rectangular form. The fresh axis spans -2π..2π, twice as much,
  // so the zoom is 0.5 and is written as a fraction.
  EXPECT_EQ(window->HorizontalZoom().CurrentText(), UString(u"1 / 2.00x"));
  EXPECT_EQ(window->HorizontalPosition().CurrentText(), UString(u"0.00pi"));
  EXPECT_EQ(window->FloorField().CurrentText(), UString(u"-80 DB"));
  EXPECT_EQ(window->MaxStepField().CurrentText(), UString(u"0.200pi"));
  // The pane gets what the window's fixed margins leave: 1024 - 273 = 751 wide and 512 - 80 = 432
  // high. Other tests here choose their window sizes by the same two margins.
  EXPECT_EQ(view.GetSize().width, 751);
  EXPECT_EQ(view.GetSize().height, 432);
  EXPECT_EQ(windowManager_.last, (Size{1024, 512}));
  EXPECT_EQ(window->ViewMode(), PhaseView::kScatter);
  EXPECT_EQ(view.colorMode, PhaseView::kColor);
  EXPECT_EQ(window->ViewMenu().Current()->GetLayout()->GetText(), UString(u"Scatter"));

  // n = 18: steps of π/4 with two decimals; only ±π has a grid and shown labels.
  const auto& labels = window->HorizontalLabels();
  // From -2π to 2π in steps of π/4 is 16 steps, hence 17 labels.
  ASSERT_EQ(labels.size(), 17u);
  EXPECT_EQ(labels.front().text, UString(u"-2.00"));
  // The value is in radians while the text counts in units of π: the second label reads -1.75 and
  // stands at -1.75π.
  EXPECT_NEAR(labels[1].value, -1.75 * std::numbers::pi, 1e-6);
  const std::vector<UString> shown = ShownTexts(window->HorizontalLabelViews());
  ASSERT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown.front(), UString(u"-1.00"));
  EXPECT_EQ(shown[1], UString(u"-0.75"));
  EXPECT_EQ(shown.back(), UString(u"1.00"));
  // The grid has one line for each shown label: -1.00 to 1.00 in steps of 0.25 makes 9.
  EXPECT_EQ(view.Pane().xTicks.size(), 9u);

  const Rect meter = window->Meter().GetFrame();
  // The meter stands 3 pixels right of the pane, whose left edge is at 80, and is exactly as high
  // as the pane.
  EXPECT_EQ(meter, (Rect{80 + 751 + 3, 40, 6, 432}));
  EXPECT_EQ(&window->Meter(), view.correlationMeter);
}

TEST_F(PhaseWindowTest, LayoutWithHalfTheWidthGivesHalfSteps) {
  // Adding the 273 pixels of horizontal margin leaves a pane 400 wide. Fewer labels fit, so the
  // step grows to π/2: 4π / (π/2) + 1 = 9 labels, and one decimal is enough to write them.
  auto window = Open(400 + 273, 400);
  const auto& labels = window->HorizontalLabels();
  ASSERT_EQ(labels.size(), 9u);
  EXPECT_EQ(labels[1].text, UString(u"-1.5"));
  const std::vector<UString> shown = ShownTexts(window->HorizontalLabelViews());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), UString(u"-1.0"));
}

TEST_F(PhaseWindowTest, EachFormKeepsItsOwnLimits) {
  auto window = Open();
  PhaseView& view = window->GetPhaseView();
  // Zoom 2 halves the -π..π range of zoom 1. The pane must come back to this range after the visit
  // to the polar form below.
  ASSERT_TRUE(window->HorizontalZoom().RequestValue(2, 0));
  EXPECT_FLOAT_EQ(view.Pane().xAxis.min, -kPi / 2);
  EXPECT_FLOAT_EQ(view.Pane().xAxis.max, kPi / 2);

  window->SetCoordinates(1);
  EXPECT_TRUE(view.Polar());
  EXPECT_EQ(view.Pane().xAxis.min, -22050);
  EXPECT_EQ(view.Pane().yAxis.max, 22050);
  EXPECT_EQ(window->HorizontalPosition().CurrentText(), UString(u"+0"));
  EXPECT_EQ(window->HorizontalMaximum().CurrentText(), UString(u"+22050"));
  // The zoom of 2 belongs to the rectangular form; the polar one starts at its own full range of
  // -22050..22050.
  EXPECT_FLOAT_EQ(window->HorizontalZoom().GetValue(), 1);
  // Position moves the centre and keeps the span: -22050 + 1000 = -21050.
  ASSERT_TRUE(window->HorizontalPosition().RequestValue(1000, 0));
  EXPECT_EQ(view.Pane().xAxis.min, -21050);

  window->SetCoordinates(0);
  EXPECT_FLOAT_EQ(view.Pane().xAxis.min, -kPi / 2);
  EXPECT_FLOAT_EQ(view.Pane().xAxis.max, kPi / 2);
  // The limits of the form on show match the pane, while those of the other form wait unchanged
  // until it is chosen again.
  EXPECT_EQ(window->RectangularLimits().xMin, view.Pane().xAxis.min);
  EXPECT_EQ(window->PolarLimits().xMin, -21050);
  window->SetCoordinates(1);
  EXPECT_EQ(view.Pane().xAxis.min, -21050);
}

TEST_F(PhaseWindowTest, ShiftCouplesTheZoomFields) {
  auto window = Open();
  PhaseView& view = window->GetPhaseView();
  // One request with Shift changes both zooms: the vertical field, the view's Y zoom and the
  // vertical maximum field must all agree with it.
  ASSERT_TRUE(window->HorizontalZoom().RequestValue(2, kModifierShift));
  EXPECT_EQ(window->VerticalZoom().GetValue(), 2);
  EXPECT_FLOAT_EQ(view.GetYZoom(), 2);
  EXPECT_FLOAT_EQ(window->VerticalMaximum().GetValue(), view.Pane().yAxis.max);
  ASSERT_TRUE(window->VerticalZoom().RequestValue(4, 0));
  EXPECT_FLOAT_EQ(view.GetXZoom(), 2) << "without Shift the other axis stays";
}

TEST_F(PhaseWindowTest, LimitsCloserThanTheGapAreRefused) {
  auto window = Open();
  PhaseView& view = window->GetPhaseView();
  window->SetHorizontalMode(AnalysisWindow::kMinMax);
  EXPECT_TRUE(window->HorizontalMinimum().IsVisible());
  // The minimum goes first: 3.1 is still well below the maximum of 2π, so it is accepted and
  // leaves a tight bound for the next requests.
  ASSERT_TRUE(window->HorizontalMinimum().RequestValue(3.1f, 0));
  // Only 0.0005 above the minimum, so the request fails and the pane keeps its old maximum. A
  // distance of 0.1, tried next, is enough.
  EXPECT_FALSE(window->HorizontalMaximum().RequestValue(3.1005f, 0));
  EXPECT_FLOAT_EQ(view.Pane().xAxis.max, 2 * kPi);
  EXPECT_TRUE(window->HorizontalMaximum().RequestValue(3.2f, 0));
  // Floats near 22050 are about 0.002 apart, so this literal is stored as 22050 itself and the two
  // limits would be equal.
  EXPECT_FALSE(window->VerticalMinimum().RequestValue(22049.9995f, 0));
  // NaN compares false with everything, so a plain "too close" comparison would not catch it; the
  // request must still be refused.
  EXPECT_FALSE(window->VerticalMaximum().RequestValue(std::numeric_limits<float>::quiet_NaN(), 0));
  EXPECT_EQ(window->RectangularLimits().xMin, 3.1f);
  EXPECT_EQ(window->RectangularLimits().xMax, 3.2f);
}

TEST_F(PhaseWindowTest, SampleRateRebindsTheFrequencyFields) {
  auto window = Open();
  // The reset value is half the sample rate, so resetting the field shows which rate it is bound
  // to: 48000 gives 24000, and a rate of 0 gives 22050 again.
  Reset(window->VerticalMaximum());
  EXPECT_EQ(window->GetPhaseView().Pane().yAxis.max, 22050) << "a rate of 0 counts as 44100";
  SetRate(48000);
  Reset(window->VerticalMaximum());
  EXPECT_EQ(window->VerticalMaximum().GetValue(), 24000);
  EXPECT_EQ(window->GetPhaseView().Pane().yAxis.max, 24000);
  SetRate(0);
  Reset(window->VerticalMaximum());
  EXPECT_EQ(window->VerticalMaximum().GetValue(), 22050);
}

TEST_F(PhaseWindowTest, LogLabelsAndTheirGrid) {
  auto window = Open(600, 307 + 40);  // pane 267 high: at most 6 labels
  // With room for 6 labels every second power of ten is used, on both sides of zero. The axis runs
  // from 10 to 22050, so only 100 and 10000 are shown.
  const std::vector<double> expected = {-10000, -100, 0, 100, 10000};
  EXPECT_EQ(Values(window->VerticalLabels()), expected);
  EXPECT_EQ(ShownTexts(window->VerticalLabelViews()), (std::vector<UString>{u"100", u"10000"}));
  // Nine multiples in each of four decades for two signs make 72 grid lines. The count includes
  // values beyond the axis maximum, such as 90000.
  EXPECT_EQ(window->GetPhaseView().Pane().yTicks.size(), 2u * 9 * 4) << "1..9 x 10..10000, both signs";

  auto tall = Open(600, 80 + 400);  // 10 labels
  // Nine labels are four decades on either side plus the zero.
  EXPECT_EQ(tall->VerticalLabels().size(), 9u);
}

TEST_F(PhaseWindowTest, LinearLabelsNeedAProperSpan) {
  auto window = Open();
  GraphAxis& x = window->GetPhaseView().Pane().xAxis;
  // An empty span, a reversed one, an infinite limit and a NaN limit. They are set on the axis
  // directly, because the fields would refuse them; the generator must not rely on the fields
  // having checked.
  const float bad[][2] = {
      {1, 1}, {2, 1}, {-std::numeric_limits<float>::infinity(), 1}, {0, std::numeric_limits<float>::quiet_NaN()}};
  for (const auto& range : bad) {
    x.SetMinimum(range[0]);
    x.SetMaximum(range[1]);
    std::vector<PhaseAxisLabel> labels;
    // The same label count of 18 yields 17 labels on a fresh axis, so an empty result here is due
    // to the range alone.
    window->MakeLinearAxisLabels(labels, 18, false, PhaseWindow::kPi);
    EXPECT_TRUE(labels.empty()) << range[0] << " " << range[1];
  }
}

TEST_F(PhaseWindowTest, SettingsReturnWithTheNextWindow) {
  {
    // The inner scope destroys this window before the next one opens, so whatever the second shows
    // must have come from the stored settings.
    auto window = Open();
    window->SetCoordinates(1);
    ASSERT_TRUE(window->HorizontalZoom().RequestValue(4, 0));
    window->SetColorMode(0);
    window->SetViewMode(0);
    ASSERT_TRUE(window->FloorField().RequestValue(-50, 0));
    ASSERT_TRUE(window->MaxStepField().RequestValue(0.5f, 0));
  }
  auto window = Open();
  PhaseView& view = window->GetPhaseView();
  EXPECT_TRUE(view.Polar());
  // Zoom 4 leaves a quarter of the polar range, -5512.5..5512.5. The number is exact in a float,
  // so plain equality holds.
  EXPECT_EQ(view.Pane().xAxis.min, -22050.0f / 4);
  EXPECT_EQ(view.colorMode, PhaseView::kGrayscale);
  EXPECT_EQ(view.viewMode, PhaseView::kLine);
  EXPECT_EQ(view.GetFilterFloor(), -50);
  EXPECT_EQ(view.GetMaxDeltaTheta(), 0.5f);
  EXPECT_EQ(window->FloorField().CurrentText(), UString(u"-50 DB"));
}

// Equal limits are refused as a field would refuse them; a floor of 0 is in
// the field's range and kept: only bins at 0 dB or louder are drawn.
TEST_F(PhaseWindowTest, HandEditedSettings) {
  StoreSettings([](Grandel::Preference& preference) {
    preference.SetFloat(kPhaseXMinRect, 1.0f);
    preference.SetFloat(kPhaseXMaxRect, 1.0f);
    preference.SetFloat(kPhaseYMinPolar, 5000.0f);
    // Near 5000 floats lie about 0.0005 apart, so these two limits do differ, but by less than the
    // smallest gap allowed.
    preference.SetFloat(kPhaseYMaxPolar, 5000.0005f);
    preference.SetFloat(kPhaseFilterFloor, 0.0f);
    preference.SetFloat(kPhaseAxesBrightness, std::numeric_limits<float>::quiet_NaN());
    preference.SetInt(kPhaseViewMode, 7);
  });
  auto window = Open();
  PhaseView& view = window->GetPhaseView();
  EXPECT_FLOAT_EQ(view.Pane().xAxis.min, -2 * kPi);
  EXPECT_FLOAT_EQ(view.Pane().xAxis.max, 2 * kPi);
  // The window opens in the rectangular form, so the polar limits are read from the window, not
  // from the pane. The refused pair is replaced by the full range.
  EXPECT_EQ(window->PolarLimits().yMin, -22050);
  EXPECT_EQ(view.axesBrightness, 1.0f);
  EXPECT_EQ(view.GetFilterFloor(), 0);
  EXPECT_EQ(window->FloorField().CurrentText(), UString(u"0 DB"));
  // The window keeps the unknown mode as stored, the view falls back to the line, and the menu has
  // no entry to name it.
  EXPECT_EQ(window->ViewMode(), 7);
  EXPECT_EQ(view.viewMode, PhaseView::kLine);
  EXPECT_TRUE(window->ViewMenu().Current()->GetLayout()->GetText().empty());

  view.SetViewMode(PhaseView::kScatter);
  // The floor is inclusive: with the floor at 0, a level of -0.5 draws nothing and a level of
  // exactly 0 is drawn.
  for (auto [level, drawn] : {std::pair{-0.5f, false}, std::pair{0.0f, true}}) {
    std::fill_n(view.PhaseData().z.get(), PhaseView::kBins, level);
    std::fill_n(view.PhaseData().x.get(), PhaseView::kBins, 0.0f);
    // The arrays were filled directly and not by the engine, so the change is flagged by hand.
    view.dataChanged = true;
    view.ProcessBlock(controller_.GetFFTProcessor(), 0);
    EXPECT_EQ(phase_testing::LitPixels(view) > 0, drawn) << level;
  }
}

TEST_F(PhaseWindowTest, WindowAttachesItsViewAndDetachesIt) {
  auto window = Open(300, 200);
  // A request for 300 × 200 is raised to the smallest window, 500 × 307, and the host is told the
  // raised size.
  EXPECT_EQ(window->GetSize(), (Size{500, 307}));
  EXPECT_EQ(windowManager_.last, (Size{500, 307}));
  window->MouseDown({499, 306}, 0, false);
  // The corner moves 400 right and 93 down. With Shift both sides grow by the horizontal 400, so
  // the height becomes 307 + 400 = 707 and not 400.
  window->MouseDragged({899, 399}, kModifierShift);
  EXPECT_EQ(window->GetSize(), (Size{900, 707}));
  // Destroying the window has to detach its view. The block of silence that follows gives the
  // controller the occasion to notice that none is left.
  window.reset();
  // The controller stops once no view is attached.
  std::vector<float> silence(3200);
  float* channels[] = {silence.data(), silence.data()};
  controller_.ProcessBlock(channels, nullptr, 2, 0, 3200);
  EXPECT_FALSE(controller_.Running());
}

}  // namespace
