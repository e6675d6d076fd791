// Numeric fields: proposals to the client from drags, the wheel and
// double-clicks, strategy ownership, and drawing.

#include "analyzer/graph/NumericField.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "analyzer/framework/ViewInput.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"

namespace {

using Grandel::kModifierShift;

class RecordingFieldClient : public NumericFieldClient {
 public:
  // Each proposal is recorded before the answer is given, so a refused one shows up in the list
  // just as an accepted one does.
  bool NumericFieldChanged(NumericField*, float value, std::int32_t modifiers) override {
    proposals.push_back({value, modifiers});
    return accepts;
  }
  struct Proposal {
    float value;
    int modifiers;
    // Lets tests compare whole lists with EXPECT_EQ; values must match exactly, so the tests use
    // numbers a float holds without rounding.
    bool operator==(const Proposal&) const = default;
  };
  std::vector<Proposal> proposals;
  bool accepts = true;
};

// Counts its own destruction so tests see who deletes it.
class CountedWarper : public GeneralMouseTrackWarper {
 public:
  explicit CountedWarper(int* deaths) : GeneralMouseTrackWarper(1), deaths_(deaths) {}
  ~CountedWarper() override { ++*deaths_; }

 private:
  // Not owned: the counter must outlive the warper, whose destructor still writes to it.
  int* deaths_;
};

class NumericFieldTest : public ::testing::Test {
 protected:
  NumericFieldTest() {
    field_.SetSize(50, 12);
    field_.SetClient(&client_);
  }
  // Declared first, so GDI+ is up before the field is built and stays up until the field is gone.
  Grandel::UsesGdiPlus gdiplus_;
  NumericField field_;
  RecordingFieldClient client_;
};

TEST_F(NumericFieldTest, AFieldWithoutAClientIgnoresTheMouse) {
  field_.SetClient(nullptr);
  // Strategies and a default are set here so that the missing client is the only thing left to
  // stop a change.
  field_.SetMouseTrackWarper(new GeneralMouseTrackWarper(1));
  field_.SetIncrementor(new IncrementorSample);
  field_.SetDefaultValue(0.5f);
  field_.MouseDown({1, 1}, 0, false);
  field_.MouseDragged({1, 0}, 0);
  field_.MouseUp(0);
  field_.ScrollWheel({1, 1}, 0, 0, 120);
  field_.MouseDown({1, 1}, 0, true);
  EXPECT_EQ(field_.GetValue(), 0.0f);
  field_.SetValue(7.0f);  // not limited, not proposed
  EXPECT_EQ(field_.GetValue(), 7.0f);
}

TEST_F(NumericFieldTest, DragsAccumulateWithinTheRangeAndTheCursorHidesWhileTracking) {
  field_.SetMouseTrackWarper(new GeneralMouseTrackWarper(0.5f));
  field_.SetRange(-2, 2);
  field_.MouseDown({0, 0}, 0, false);  // edges count as inside
  EXPECT_TRUE(field_.IsTracking());
  // At 0.5 a unit the first drag reaches the upper limit 2. The second starts from that limited
  // value, 2 - 0.5 = 1.5, and the third would give 6.5 but is held to 2.
  field_.MouseDragged({4, -2}, kModifierShift);
  field_.MouseDragged({-1, 0}, 0);
  field_.MouseDragged({10, 0}, 0);
  field_.MouseUp(0);
  EXPECT_FALSE(field_.IsTracking());
  field_.MouseDragged({-4, 0}, 0);  // no longer tracking
  EXPECT_EQ(client_.proposals,
            (std::vector<RecordingFieldClient::Proposal>{{2.0f, kModifierShift}, {1.5f, 0}, {2.0f, 0}}));
  EXPECT_EQ(field_.GetValue(), 2.0f);
}

TEST_F(NumericFieldTest, ARefusedProposalLeavesTheValue) {
  field_.SetMouseTrackWarper(new GeneralMouseTrackWarper(0.5f));
  client_.accepts = false;
  field_.MouseDown({2, 2}, 0, false);
  field_.MouseDragged({1, 0}, 0);
  // The same drag proposes 0.5 again, not 1.0: a refused step isn't carried over, since each drag
  // starts from the field's own value.
  field_.MouseDragged({1, 0}, 0);
  EXPECT_EQ(client_.proposals, (std::vector<RecordingFieldClient::Proposal>{{0.5f, 0}, {0.5f, 0}}));
  EXPECT_EQ(field_.GetValue(), 0.0f);
}

// A warper reading a pane without width or with a broken axis.
class BrokenScale : public SampleScaleView {
 public:
  SampleScale FirstPaneSampleScale() override { return {0, std::numeric_limits<float>::quiet_NaN(), 100}; }
};

TEST_F(NumericFieldTest, ANonFiniteDragResultIsNotProposed) {
  BrokenScale scale;
  field_.SetMouseTrackWarper(new MouseTrackWarperSample(&scale, 1));
  field_.MouseDown({2, 2}, 0, false);
  field_.MouseDragged({1, 0}, 0);
  EXPECT_TRUE(client_.proposals.empty());
  EXPECT_EQ(field_.GetValue(), 0.0f);
}

TEST_F(NumericFieldTest, DoubleClickProposesTheDefaultAndDoesNotTrack) {
  // SetValue records no proposal, so the single one counted at the end comes from the
  // double-click. No default was set, hence the 0.
  field_.SetValue(0.75f);
  field_.MouseDown({2, 2}, 0, true);
  EXPECT_FALSE(field_.IsTracking());
  EXPECT_EQ(field_.GetValue(), 0.0f);
  // A click outside the bounds neither tracks nor proposes.
  field_.MouseDown({51, 2}, 0, false);
  EXPECT_FALSE(field_.IsTracking());
  EXPECT_EQ(client_.proposals.size(), 1u);
}

TEST_F(NumericFieldTest, EachWheelEventStepsOnceToTheNextWholeNumberWithinTheRange) {
  field_.SetIncrementor(new IncrementorSignal);
  field_.SetRange(-1.5f, 3);
  struct Case {
    float value;
    int delta;
    float proposed;
  };
  // The size of the delta doesn't matter, only its sign: 1 and 360 both step once. From 2.5 the
  // step lands on 3, not 3.5; from 3 it is held at 3 and still proposed; from -1 the next whole
  // number, -2, is cut to -1.5.
  const Case cases[] = {
      {2.0f, 120, 3.0f}, {2.5f, 1, 3.0f}, {3.0f, 360, 3.0f}, {-0.5f, -120, -1.0f}, {-1.0f, -1, -1.5f}};
  for (const Case& c : cases) {
    client_.proposals.clear();
    field_.SetValue(c.value);
    field_.ScrollWheel({1, 1}, 0, 0, c.delta);
    ASSERT_EQ(client_.proposals.size(), 1u) << c.value;
    EXPECT_EQ(client_.proposals[0].value, c.proposed) << c.value;
  }
  client_.proposals.clear();
  // A delta of zero has no direction, so nothing is proposed.
  field_.ScrollWheel({1, 1}, 0, 0, 0);
  EXPECT_TRUE(client_.proposals.empty());
}

TEST_F(NumericFieldTest, BorrowedStrategiesComeFirstAndAreNeverDeleted) {
  int deaths = 0;
  CountedWarper lent(&deaths);
  field_.SetMouseTrackWarper(new CountedWarper(&deaths));
  field_.SetMouseTrackWarper(new GeneralMouseTrackWarper(0.25f));
  EXPECT_EQ(deaths, 1);  // replacing deletes the old one
  field_.BorrowMouseTrackWarper(&lent);
  field_.MouseDown({2, 2}, 0, false);
  // The owned warper's 0.25 would have given -0.25, so -1 shows that the lent one was used.
  field_.MouseDragged({-1, 0}, 0);
  EXPECT_EQ(field_.GetValue(), -1.0f);  // the lent warper's sensitivity 1

  StringDisplaySignal lentDisplay;
  field_.SetStringDisplay(new StringDisplaySample);
  field_.BorrowStringDisplay(&lentDisplay);
  // The two displays format -1 differently, so the text tells which of them is in use.
  EXPECT_EQ(field_.CurrentText().ToASCII('?'), "-1.000");
  field_.SetStringDisplay(new StringDisplaySample);  // drops the lent one
  EXPECT_EQ(field_.CurrentText().ToASCII('?'), "-1");
  // Still only the replaced warper: the lent one dies at the end of the scope, after this check.
  EXPECT_EQ(deaths, 1);
}

TEST(NumericFieldDrawTest, FillsOutlinesAndShowsTextOnlyInATextRectangle) {
  Grandel::testing::TestSurface surface(60, 20);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  context.SetTextFont(1, 11, {1, 1, 1, 1});  // what the field gives its own view's context
  NumericField field;
  // A one-pixel outline centred on the edges reaches half a pixel past them, so a 50 by 12 field
  // inks 51 by 13 pixels.
  field.SetSize(50, 12);
  field.SetBackgroundColor({0, 0, 1, 1});
  field.SetStringDisplay(new StringDisplaySample);
  field.SetValue(888);
  field.Draw(context);
  // The fill is blue inside; no text without a text rectangle.
  EXPECT_EQ(surface.Pixel(25, 6), 0xFF0000FFu);
  // The half-alpha outline is centred on the bounds' edges.
  EXPECT_EQ(surface.InkBounds(), (Rect{0, 0, 51, 13}));
  // Counts pixels whose red is above 0x80. The blue fill has no red, so only the white text can
  // raise the count.
  auto whiteish = [&surface]() {
    int count = 0;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 50; ++x) count += (surface.Pixel(x, y) & 0xFF0000u) > 0x800000u ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(whiteish(), 0);
  field.SetTextRect({0, 0}, {50, 12});
  field.Draw(context);
  EXPECT_GT(whiteish(), 0);
}

}  // namespace
