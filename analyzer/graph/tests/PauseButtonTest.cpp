// The pause button's blinking on the test clock, its client told whatever it
// answers, and the frame drawn per state; text views' offsets, sizing and
// clicks.

#include <gtest/gtest.h>

#include <vector>

#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/graph/PauseButton.h"
#include "analyzer/graph/TextView.h"
#include "analyzer/graph/tests/SkinTesting.h"

namespace {

// Drives a button and a text view through their public calls and checks what they draw and what
// they tell their clients. The button fixture skins its button with four differently coloured
// frames and moves time by hand, so one sampled pixel gives both the state and whether the image
// is showing. The text view fixture needs no clock: a test sets fields, calls SetText or
// SizeToText, and compares the result with the view's own layout. Both recording clients log calls
// in order, so an extra or missing call fails the comparison.
class RefusingButtonClient : public ButtonView::Client {
 public:
  bool ButtonEvent(ButtonView*, std::int32_t newState, std::int32_t) override {
    requests.push_back(newState);
    // Refuses every request; the button must still reach kButtonOn and blink.
    return false;
  }
  std::vector<int> requests;
};

class PauseButtonTest : public ::testing::Test {
 protected:
  PauseButtonTest() {
    // One 10-pixel frame per state, in state order: 0 red, 1 green, 2 blue, 3 yellow.
    skins_.WriteStrip("PauseButton", 40, 10,
                      {{0, 10, 1, 0, 0}, {10, 20, 0, 1, 0}, {20, 30, 0, 0, 1}, {30, 40, 1, 1, 0}});
    button_ = std::make_unique<PauseButton>();
    button_->SetClient(&client_);
  }
  // Returns the colour at the middle of the frame, or 0 while the image is hidden. The surface is
  // 2 pixels larger than a frame each way, so ink outside the 10 × 10 bounds is caught.
  Gdiplus::ARGB Drawn() {
    Grandel::testing::TestSurface surface(12, 12);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    button_->Draw(context);
    EXPECT_TRUE(surface.InkBounds().width == 0 || surface.InkBounds() == (Rect{0, 0, 10, 10}));
    return surface.Pixel(5, 5);
  }

  // Members are destroyed in reverse order, so the button goes first, while the clock, skins and
  // client still exist.
  model_testing::OnTestClock clock_;
  graphtesting::TestSkins skins_;
  RefusingButtonClient client_;
  std::unique_ptr<PauseButton> button_;
};

TEST_F(PauseButtonTest, BlinksEverySecondWhileOnWhateverTheClientSays) {
  EXPECT_EQ(button_->GetSize().width, 10);
  EXPECT_EQ(Drawn(), 0xFFFF0000u);
  button_->MouseDown({5, 5}, 0, false);
  EXPECT_TRUE(button_->IsBlinking()) << "from the press";
  EXPECT_EQ(Drawn(), 0xFFFFFF00u);
  button_->MouseUp(0);
  EXPECT_EQ(client_.requests, (std::vector<int>{3, 1}));
  EXPECT_EQ(button_->GetState(), kButtonOn);
  // The clock has stood still since the press, so this is 999 ms into the blink; the next
  // millisecond completes the first second and hides the image.
  clock_.AdvanceMilliseconds(999);
  EXPECT_EQ(Drawn(), 0xFF00FF00u);
  clock_.AdvanceMilliseconds(1);
  EXPECT_FALSE(button_->IsShown());
  EXPECT_EQ(Drawn(), 0u);
  clock_.AdvanceMilliseconds(1000);
  EXPECT_EQ(Drawn(), 0xFF00FF00u);
  clock_.AdvanceMilliseconds(1000);
  EXPECT_EQ(Drawn(), 0u);
  // Pressed in a hidden phase, after toggles at 1000, 2000 and 3000 ms, so the blue frame shows
  // that stopping brings the image back.
  button_->MouseDown({5, 5}, 0, false);
  EXPECT_FALSE(button_->IsBlinking());
  EXPECT_EQ(Drawn(), 0xFF0000FFu) << "stopped with the image shown";
  button_->MouseUp(0);
  // Three seconds is an odd number of toggles: a timer still running would leave the image hidden.
  clock_.AdvanceMilliseconds(3000);
  EXPECT_EQ(Drawn(), 0xFFFF0000u);
  EXPECT_EQ(client_.requests, (std::vector<int>{3, 1, 2, 0}));
}

TEST_F(PauseButtonTest, APressDraggedOutStopsAtOnceWithTheImageShown) {
  button_->MouseDown({5, 5}, 0, false);
  // x = 30 lies outside the 10-pixel button, so the release asks for 0 rather than 1.
  button_->MouseDragged({30, 5}, 0);
  button_->MouseUp(0);
  EXPECT_EQ(client_.requests, (std::vector<int>{3, 0}));
  EXPECT_FALSE(button_->IsBlinking());
  clock_.AdvanceMilliseconds(2500);
  EXPECT_TRUE(button_->IsShown());
}

TEST_F(PauseButtonTest, GoingWhileBlinkingStopsItsTimer) {
  button_->MouseDown({5, 5}, 0, false);
  button_.reset();
  // Nothing is compared here: a timer that outlived the button would fire into a destroyed object.
  clock_.AdvanceMilliseconds(3000);
}

class RecordingLabelClient : public TextView::Client {
 public:
  void LabelMouseDown(TextView*, const Point& point, std::int32_t modifiers, bool doubleClick) override {
    // Everything is stored as float so that a whole call compares as one vector; 0x200 is exact as
    // a float.
    downs.push_back({point.x, point.y, static_cast<float>(modifiers), doubleClick ? 1.0f : 0.0f});
  }
  void LabelMouseUp(TextView*, std::int32_t modifiers) override { ups.push_back(modifiers); }
  std::vector<std::vector<float>> downs;
  std::vector<int> ups;
};

class TextViewTest : public ::testing::Test {
 protected:
  TextViewTest() {
    view_.SetSize(40, 20);
    view_.SetFontSize(10);
  }
  Grandel::UsesGdiPlus gdiplus_;
  TextView view_;
};

TEST_F(TextViewTest, TheOffsetFollowsAlignmentAndBaselineAtTheLastSetText) {
  view_.SetText(u"Level");
  const float width = view_.GetLayout()->MeasureWidth();
  const float ascent = view_.GetLayout()->GetAscent();
  // These bounds keep the centred and right-aligned offsets above zero, so they differ from the
  // left-aligned one.
  ASSERT_GT(width, 5);
  ASSERT_LT(width, 40);
  struct Case {
    std::int32_t alignment;
    bool baseline;
    Point offset;
  };
  // An alignment outside 1 to 3, here 7, acts as left. In baseline mode y is baselineOffset minus
  // the ascent, which puts the baseline on row 10.
  const Case cases[] = {{1, false, {0, 0}},
                        {2, false, {(40 - width) * 0.5f, 0}},
                        {3, false, {40 - width, 0}},
                        {7, false, {0, 0}},
                        {2, true, {(40 - width) * 0.5f, 10 - ascent}}};
  for (const Case& c : cases) {
    view_.alignment = c.alignment;
    view_.baselineMode = c.baseline;
    view_.baselineOffset = 10;
    EXPECT_EQ(view_.GetTextOffset(), (Point{0, 0})) << "not before the text is set again";
    view_.SetText(u"Level");
    EXPECT_EQ(view_.GetTextOffset(), c.offset) << c.alignment << " " << c.baseline;
    // Puts the offset back to {0, 0}, which the next case relies on to show that changing the
    // fields alone moves nothing.
    view_.alignment = 1;
    view_.baselineMode = false;
    view_.SetText(u"Level");
  }
  view_.alignment = 2;
  view_.SetText(u"A text much wider than the view");
  EXPECT_LT(view_.GetTextOffset().x, 0) << "centred, it overflows both sides";
}

TEST_F(TextViewTest, OnlyALeftAlignedViewSizesToItsText) {
  view_.SetText(u"Holdoff");
  for (std::int32_t alignment : {2, 3}) {
    view_.alignment = alignment;
    view_.SizeToText();
    EXPECT_EQ(view_.GetSize().width, 40);
    EXPECT_EQ(view_.GetSize().height, 20);
  }
  view_.alignment = 1;
  view_.SizeToText();
  EXPECT_EQ(view_.GetSize().width, view_.GetLayout()->MeasureWidth());
  EXPECT_EQ(view_.GetSize().height, view_.GetLayout()->MeasureHeight());
}

TEST_F(TextViewTest, DrawsItsTextAtTheOffsetInItsColour) {
  view_.SetColor({1, 1, 1, 1});
  view_.alignment = 3;
  view_.SetText(u"Pos");
  Grandel::testing::TestSurface surface(40, 20);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  view_.Draw(context);
  const Rect ink = surface.InkBounds();
  // Leaves one pixel for ink that spills left of the text's origin.
  EXPECT_GE(ink.x, view_.GetTextOffset().x - 1);
  EXPECT_GT(ink.x + ink.width, 36) << "right-aligned";
}

TEST_F(TextViewTest, ClicksReachTheClientOnlyWhenClickable) {
  RecordingLabelClient client;
  // No client is set yet, so this press must pass without one.
  view_.MouseDown({1, 2}, 0x200, true);
  view_.SetClient(&client);
  view_.clickable = false;
  view_.MouseDown({1, 2}, 0x200, true);
  view_.MouseUp(0);
  EXPECT_TRUE(client.downs.empty());
  EXPECT_TRUE(client.ups.empty());
  view_.clickable = true;
  view_.MouseDown({1, 2}, 0x200, true);
  view_.MouseUp(0x1000);
  EXPECT_EQ(client.downs, (std::vector<std::vector<float>>{{1, 2, 0x200, 1}}));
  EXPECT_EQ(client.ups, (std::vector<int>{0x1000}));
}

}  // namespace
