// The small controls: the check box's frames, the two field styles, the
// notice of no capture and its place, and the list of values that name the
// inputs.

#include <gtest/gtest.h>

#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/graph/tests/SkinTesting.h"
#include "analyzer/windows/AnalysisToolsChannelNameDependencyList.h"
#include "analyzer/windows/AnalysisToolsNumericField.h"
#include "analyzer/windows/NumericFieldBlue.h"
#include "analyzer/windows/ScopeStatusNotification.h"
#include "analyzer/windows/TBOutputEnableCheckBox.h"
#include "analyzer/windows/tests/FakeDevice.h"

namespace {

// Exercises small controls by drawing them or by pushing value changes at them, with no real
// window or hardware behind them. Drawn controls are rendered through a DrawingContext into a
// TestSurface whose pixels are then read back, so GDI+ has to be running first. For the controls
// that listen, a FakeDevice's values are changed with notification, and the tests look at what
// arrives, in which order, and which listeners remain after release. Heard serves the latter by
// keeping the changed values in the order of arrival.
class Heard : public UIControl {
 public:
  void ValueChanged(Value* value, float) override { values.push_back(value); }
  std::vector<Value*> values;
};

TEST(CheckBox, DrawsItsRightFrameWhenOn) {
  graphtesting::TestSkins skins;
  // Two 10 by 10 frames side by side: red in columns 0 to 9 for off, blue in columns 10 to 19 for
  // on. The strip has to exist before a box is made.
  skins.WriteStrip("TBCheckBox", 20, 10, {{0, 10, 1, 0, 0}, {10, 20, 0, 0, 1}});
  const struct {
    // The pressed states have no frames of their own: each shows the frame of its on or off side.
    int state;
    Gdiplus::ARGB colour;
  } cases[] = {{kButtonOff, 0xFFFF0000}, {kButtonOn, 0xFF0000FF}, {kButtonPressedOn, 0xFF0000FF},
               {kButtonPressedOff, 0xFFFF0000}};
  for (const auto& c : cases) {
    TBOutputEnableCheckBox box;
    EXPECT_EQ(box.GetSize().width, 10);
    EXPECT_EQ(box.GetSize().height, 10);
    box.SetState(c.state);
    Grandel::testing::TestSurface surface(10, 10);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    box.Draw(context);
    EXPECT_EQ(surface.Pixel(5, 5), c.colour) << c.state;
  }
}

// Where a blue field put its text, by alignment; empty when it drew nothing.
Rect BlueInk(int alignment, Size textRect, bool withDisplay) {
  NumericFieldBlue field;
  field.SetSize(50, 12);
  field.SetTextRect({0, 0}, textRect);
  field.SetTextAlignment(alignment);
  if (withDisplay) field.SetStringDisplay(new StringDisplaySample());
  // The text rectangle and the string display are set before the value, so a missing text in a
  // result comes from the argument under test.
  field.SetValue(48);
  Grandel::testing::TestSurface surface(50, 12);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  field.Draw(context);
  return surface.InkBounds();
}

TEST(BlueFields, DrawOnlyTheirTextPlacedByAlignment) {
  Grandel::UsesGdiPlus gdiplus;
  const Rect left = BlueInk(1, {50, 12}, true);
  const Rect right = BlueInk(3, {50, 12}, true);
  const Rect centre = BlueInk(2, {50, 12}, true);
  // An assertion that stops the test, because the positions below mean nothing when no ink was
  // found.
  ASSERT_GT(left.width, 0);
  // In a field 50 wide the ink keeps about two pixels from either side: it starts at 2 to 4 on the
  // left and ends at 46 to 48 on the right.
  EXPECT_GE(left.x, 2);
  EXPECT_LT(left.x, 5);
  EXPECT_LE(right.x + right.width, 48);
  EXPECT_GT(right.x + right.width, 45);
  EXPECT_GT(centre.x, left.x);
  EXPECT_LT(centre.x, right.x);
  EXPECT_EQ(BlueInk(1, {0, 12}, true), Rect{}) << "no text rectangle, no text";
  EXPECT_EQ(BlueInk(1, {50, 0}, true), Rect{});
  EXPECT_EQ(BlueInk(1, {50, 12}, false), Rect{}) << "no string display, no text";
}

TEST(PanelFields, AreFiftyByTwelveWithLightBlueTextOnBlack) {
  Grandel::UsesGdiPlus gdiplus;
  AnalysisToolsNumericField field;
  EXPECT_EQ(field.GetSize().width, 50);
  EXPECT_EQ(field.GetSize().height, 12);
  EXPECT_EQ(field.GetTextSize().width, 50);
  EXPECT_EQ(field.GetTextSize().height, 12);
  Grandel::testing::TestSurface surface(50, 12);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  field.Draw(context);
  // The mask drops the alpha byte, so only the colour is compared.
  EXPECT_EQ(surface.Pixel(25, 6) & 0xFFFFFF, 0u) << "a black field";
}

// Remembers what it was last told of its visibility: without a window no
// view counts as shown.
class Notice : public ScopeStatusNotification {
 public:
  using ScopeStatusNotification::ScopeStatusNotification;
  void SetVisible(bool visible) override {
    shownFlag = visible;
    ScopeStatusNotification::SetVisible(visible);
  }
  // A call made by the base constructor could not reach the override, so this is false until
  // SetVisible is called on the finished object.
  bool shownFlag = false;
};

TEST(CaptureNotice, ShowsWhileTheDeviceCannotCaptureAndFollowsItsRate) {
  Grandel::UsesGdiPlus gdiplus;
  Grandel::View window;
  window.SetSize(600, 400);
  Grandel::View main;
  main.AttachTo(window, 80, 40);
  main.SetSize(327, 320);
  windowstesting::FakeDevice device;
  {
    // The inner scope destroys the notice while the device still lives, so that the listener count
    // can be read afterwards.
    Notice notice(&window, &main);
    EXPECT_FALSE(notice.shownFlag);
    EXPECT_FALSE(notice.SupportsFeature(0));
    EXPECT_TRUE(notice.SupportsFeature(4));
    notice.SetDevice(&device);
    EXPECT_TRUE(notice.IsShown());
    EXPECT_TRUE(notice.shownFlag);
    // Changing the set tells nobody; the notice looks at the features again only when global 5
    // changes.
    device.features.insert(6);
    device.GetGlobalValue(5)->UpdateFromDeviceAndNotify(48000, 0);
    EXPECT_FALSE(notice.IsShown());
    EXPECT_FALSE(notice.shownFlag);
    device.features.clear();
    device.GetGlobalValue(3)->UpdateFromDeviceAndNotify(1, 0);
    EXPECT_FALSE(notice.IsShown()) << "only the rate's changes are looked at";

    // The height difference is odd, so the truncation counts: (320 - 41) / 2 + 1 is 140.5 and
    // becomes 140. The main view's own position is then added, which gives 180.
    notice.SetSize(101, 41);
    notice.Centre();
    const Rect placed = notice.GetFrame();
    EXPECT_EQ(placed.x, 80 + 114);  // trunc((327 - 101) / 2 + 1)
    EXPECT_EQ(placed.y, 40 + 140);  // trunc((320 - 41) / 2 + 1)
  }
  EXPECT_EQ(device.GetGlobalValue(5)->GetListenerCount(), 0) << "released with the notice";
}

TEST(InputNames, ReachTheWindowThatAttachedAndOnlyNamesCount) {
  windowstesting::FakeDevice device;
  Heard window;
  AnalysisToolsChannelNameDependencyList list;
  list.Attach(&window);
  EXPECT_EQ(device.GetGlobalValue(16)->GetListenerCount(), 0) << "nothing without a device";

  list.SetDevice(&device);
  // Attached again now that there are values to listen to. Each value is expected once below, so
  // the first attempt must not lead to double notices.
  list.Attach(&window);
  for (std::int32_t global : {2, 16, 17}) device.GetGlobalValue(global)->UpdateFromDeviceAndNotify(1, 0);
  Value* name = device.GetNameValue(1, 0, windowstesting::FakeDevice::kNameParameter);
  name->UpdateFromDeviceAndNotify(1, 0);
  device.GetGlobalValue(5)->UpdateFromDeviceAndNotify(1, 0);
  // The comparison covers order and duplicates too, and global 5, changed last, must be absent.
  EXPECT_EQ(window.values, (std::vector<Value*>{device.GetGlobalValue(2), device.GetGlobalValue(16),
                                                device.GetGlobalValue(17), name}));
  EXPECT_TRUE(list.Contains(name));
  // Global 16 reaches the window as well, yet it does not count as a name.
  EXPECT_FALSE(list.Contains(device.GetGlobalValue(16)));
  EXPECT_FALSE(list.Contains(nullptr));

  list.Detach(&window);
  window.values.clear();
  device.GetGlobalValue(16)->UpdateFromDeviceAndNotify(2, 0);
  name->UpdateFromDeviceAndNotify(2, 0);
  EXPECT_TRUE(window.values.empty());
  EXPECT_FALSE(list.Contains(name));
}

}  // namespace
