// View input through the headless window system: presses, drags with the
// pointer hidden, keys and focus, motion and leaving, the wheel, modifiers,
// and a release that always ends the press.

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/framework/ViewInput.h"
#include "analyzer/framework/tests/ViewTesting.h"
#include "platform/clock/TestClock.h"
#include "platform/gui/Input.h"
#include "platform/gui/controls/ToolTips.h"

namespace Grandel {
namespace {

using platform::gui::headless::Click;
using platform::gui::headless::MovePointer;
using platform::gui::headless::PressButton;
using platform::gui::headless::PressKey;
using platform::gui::headless::ReleaseButton;
using platform::gui::headless::ReleaseKey;
using platform::gui::headless::TypeKey;
using testing::TestWindow;

// A view that records what reaches it.
class RecordingView : public View {
 public:
  // The view claims just the features listed here, so each test decides which input can reach it.
  // With hidesMouse, a press also hides the pointer, which turns the drag into one of relative
  // movements.
  explicit RecordingView(std::vector<int> features, bool hidesMouse = false)
      : features_(std::move(features)), hidesMouse_(hidesMouse) {}

  bool SupportsFeature(int feature) override {
    return std::find(features_.begin(), features_.end(), feature) != features_.end();
  }
  void MouseDown(const Point& point, int modifiers, bool) override {
    presses.push_back(point);
    lastModifiers = modifiers;
    if (hidesMouse_) HideMouse(false);
  }
  void MouseDragged(const Point& point, int) override { drags.push_back(point); }
  void MouseUp(int) override { ++releases; }
  // A leave arrives through the same call as a move, so the two are counted apart by the exited
  // flag.
  void MouseMoved(bool exited, const Point&, int) override { exited ? ++exits : ++moves; }
  void ScrollWheel(const Point&, int, int, int delta) override { wheel += delta; }
  bool HandleKey(const UString& text, int, int code) override {
    keys.push_back({text, code});
    return true;
  }
  void FocusChanged(bool focused) override { focus = focused; }

  std::vector<Point> presses;
  std::vector<Point> drags;
  std::vector<std::pair<UString, int>> keys;
  int releases = 0;
  int moves = 0;
  int exits = 0;
  int wheel = 0;
  // Starts at -1 so that a press without modifiers, which could store 0, is not mistaken for no
  // press at all.
  int lastModifiers = -1;
  bool focus = false;

 private:
  std::vector<int> features_;
  bool hidesMouse_;
};

class ViewInputTest : public ::testing::Test {
 protected:
  // Pumps at the end, so the paints caused by showing are handled before the test sends any input.
  void Show(View& view, Rect frame) {
    view.AttachTo(window_.root(), frame.x, frame.y);
    view.SetSize(frame.width, frame.height);
    view.SetVisible(true);
    window_.Pump();
  }
  // Shows the view at (50, 50) and holds a left press in its middle;
  // answers where the pointer was pressed.
  POINT PressOn(View& view) {
    // The view covers 50 to 70 both ways, so client point (60, 60) is its middle, at (10, 10) in
    // the view.
    Show(view, {50, 50, 20, 20});
    const POINT start = window_.Screen(60, 60);
    MovePointer(start);
    PressButton(start, 1);
    window_.Pump();
    return start;
  }
  // Takes client coordinates; the headless input functions want screen coordinates, hence the
  // conversion.
  void ClickAt(int x, int y) {
    Click(window_.Screen(x, y));
    window_.Pump();
  }
  TestWindow window_{300, 200};
};

// The views overlap from 30 to 60, and the one attached later wins there. Client point (40, 40)
// less the origin (30, 30) gives (10, 10).
TEST_F(ViewInputTest, APressGoesToTheLaterSiblingAndEdgesCount) {
  RecordingView below({kFeatureMouseDown});
  RecordingView above({kFeatureMouseDown});
  Show(below, {10, 10, 50, 50});
  Show(above, {30, 30, 50, 50});
  ClickAt(40, 40);
  EXPECT_EQ(above.presses.size(), 1u);
  EXPECT_TRUE(below.presses.empty());
  EXPECT_EQ(above.presses.back(), (Point{10, 10})) << "in the view's own coordinates";
  // 30 + 50 = 80, so this point lies exactly on the far edges and must still hit, as (50, 50).
  ClickAt(80, 80);  // the right and bottom edge of `above`
  EXPECT_EQ(above.presses.size(), 2u);
  EXPECT_EQ(above.presses.back(), (Point{50, 50}));
}

// The click is what gives the field its focus. A printable key arrives as text with code 0, and
// Return as code 13 with empty text. Return produces both a key-down and a character message once
// translated, so a count of two shows that it is reported only once.
TEST_F(ViewInputTest, KeysGoToTheFocusedViewReturnOnceAndPrintableKeysAsText) {
  RecordingView field({kFeatureMouseDown, kFeatureKeyFocus});
  Show(field, {10, 10, 100, 20});
  ClickAt(20, 20);
  EXPECT_TRUE(field.focus);
  TypeKey('A');
  TypeKey(VK_RETURN);
  window_.Pump();
  ASSERT_EQ(field.keys.size(), 2u);
  EXPECT_EQ(field.keys[0], (std::pair<UString, int>{UString(u"a"), 0}));
  EXPECT_EQ(field.keys[1], (std::pair<UString, int>{UString(), 13}));
}

// The second click lands on a view without kFeatureKeyFocus. It must take the focus from the field
// without passing it on, so the B that follows reaches neither view.
TEST_F(ViewInputTest, APressOnAViewWithoutKeyFocusLeavesNoViewFocused) {
  RecordingView field({kFeatureMouseDown, kFeatureKeyFocus});
  RecordingView button({kFeatureMouseDown});
  Show(field, {10, 10, 100, 20});
  Show(button, {10, 50, 100, 20});
  ClickAt(20, 20);
  ClickAt(20, 60);
  EXPECT_FALSE(field.focus);
  TypeKey('B');
  window_.Pump();
  EXPECT_TRUE(field.keys.empty());
  EXPECT_TRUE(button.keys.empty());
}

// Drags carry the movement since the previous one, not a position. The moves go to 5, 3 and then
// 12, 3 from the start, so the second reports 12 - 5 = 7 and 3 - 3 = 0. The release happens where
// the last move ended and adds no drag.
TEST_F(ViewInputTest, ADragWithThePointerHiddenReportsMovementsAndPutsThePointerBack) {
  RecordingView handle({kFeatureMouseDown}, true);
  const POINT start = PressOn(handle);
  MovePointer({start.x + 5, start.y + 3});
  window_.Pump();
  MovePointer({start.x + 12, start.y + 3});
  window_.Pump();
  ReleaseButton({start.x + 12, start.y + 3}, 1);
  window_.Pump();
  EXPECT_EQ(handle.drags, (std::vector<Point>{{5, 3}, {7, 0}}));
  EXPECT_EQ(handle.releases, 1);
  POINT now{};
  GetCursorPos(&now);
  EXPECT_EQ(now.x, start.x);
  EXPECT_EQ(now.y, start.y);
  // Ending the press must also give up the mouse capture, or later input would keep going to this
  // window.
  EXPECT_EQ(GetCapture(), nullptr);
}

// A hand faster than the program: press, move and release are all queued
// before the program handles the press.
TEST_F(ViewInputTest, ADragQueuedWholeBeforeThePressIsHandledStillMoves) {
  // Nothing is pumped between press and release, so the pointer is already 120 right and 30 up
  // when the press is handled. The movement has to be measured from the press's own point:
  // measured from the current pointer position it would come out as 0, 0 and the drag would be
  // lost.
  RecordingView handle({kFeatureMouseDown}, true);
  Show(handle, {50, 50, 20, 20});
  const POINT start = window_.Screen(60, 60);
  MovePointer(start);
  PressButton(start, 1);
  MovePointer({start.x + 120, start.y - 30});
  ReleaseButton({start.x + 120, start.y - 30}, 1);
  window_.Pump();
  EXPECT_EQ(handle.drags, (std::vector<Point>{{120, -30}}));
  POINT now{};
  GetCursorPos(&now);
  EXPECT_EQ(now.x, start.x) << "back where it was pressed";
  EXPECT_EQ(now.y, start.y);
}

TEST_F(ViewInputTest, AReleaseWhileTheRootIsDisabledStillEndsThePress) {
  RecordingView handle({kFeatureMouseDown}, true);
  const POINT start = PressOn(handle);
  // Confirms that the press took the capture; otherwise the check for its release below would
  // prove nothing.
  ASSERT_EQ(GetCapture(), window_.child());
  // Disabled in the middle of the press. The release must still free the capture and restore the
  // pointer, although the view itself hears neither the move nor the release.
  window_.root().SetEnabled(false);
  MovePointer({start.x + 30, start.y});
  ReleaseButton({start.x + 30, start.y}, 1);
  window_.Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  POINT now{};
  GetCursorPos(&now);
  EXPECT_EQ(now.x, start.x) << "the hidden pointer is put back";
  EXPECT_EQ(handle.releases, 0) << "no MouseUp for a disabled view";
  window_.root().SetEnabled(true);
  // With the root enabled again, a press that had not really ended would turn this move into a
  // drag.
  MovePointer({start.x + 40, start.y});
  window_.Pump();
  EXPECT_TRUE(handle.drags.empty()) << "the press is over";
}

// The view spans 10 to 60, so x at 20, 25 and 30 gives three moves. The step to 100 gives the one
// leave, and 120 adds nothing because the pointer is already outside.
TEST_F(ViewInputTest, ATrackedViewHearsEveryMoveInsideAndOneLeave) {
  RecordingView tracked({kFeatureMouseDown, kFeatureMouseMoved});
  Show(tracked, {10, 10, 50, 50});
  for (int x : {20, 25, 30}) {
    MovePointer(window_.Screen(x, 20));
    window_.Pump();
  }
  for (int x : {100, 120}) {
    MovePointer(window_.Screen(x, 20));
    window_.Pump();
  }
  EXPECT_EQ(tracked.moves, 3);
  EXPECT_EQ(tracked.exits, 1);
}

TEST_F(ViewInputTest, TheWheelReachesTheViewUnderThePointer) {
  RecordingView wheel({kFeatureScrollWheel});
  Show(wheel, {10, 10, 50, 50});
  platform::gui::headless::Wheel(window_.Screen(20, 20), 2);
  window_.Pump();
  // Two notches of 120 each, the Windows unit for one wheel step.
  EXPECT_EQ(wheel.wheel, 240);
}

TEST_F(ViewInputTest, CtrlAndShiftTogetherGive0x1200) {
  RecordingView button({kFeatureMouseDown});
  Show(button, {10, 10, 50, 50});
  // Both keys stay down for the whole click, because the modifiers are passed along with the
  // press. The expected value has two bits set, 0x1000 and 0x0200, so neither key may mask the
  // other.
  PressKey(VK_CONTROL);
  PressKey(VK_SHIFT);
  ClickAt(20, 20);
  ReleaseKey(VK_SHIFT);
  ReleaseKey(VK_CONTROL);
  window_.Pump();
  EXPECT_EQ(button.lastModifiers, 0x1200);
}

// The tooltip shows the text of the view the pointer rests on, once it has
// rested for half a second, and a press hides it.
TEST(ViewToolTipTest, ARestingPointerShowsTheTextOfTheViewUnderIt) {
  // The test clock has to replace the process clock before the window exists, so that the half
  // second is counted on it and no real waiting is needed. Declared first, it is also destroyed
  // last, after the window that depends on it.
  platform::TestClock clock;
  platform::ScopedProcessClock useClock(clock);
  TestWindow window(300, 200);
  View label;
  label.AttachTo(window.root(), 20, 20);
  label.SetSize(80, 20);
  label.SetVisible(true);
  label.SetToolTip(u"Input level in dBFS");
  window.Pump();
  HWND toolTip = window.root().State().ToolTip();
  ASSERT_NE(toolTip, nullptr);
  MovePointer(window.Screen(30, 30));
  window.Pump();
  clock.AdvanceMilliseconds(499);
  window.Pump();
  EXPECT_EQ(platform::gui::ShownToolTipText(toolTip), u"") << "not before half a second";
  // 499 + 1 = 500 milliseconds, the first moment at which the text may show.
  clock.AdvanceMilliseconds(1);
  window.Pump();
  EXPECT_EQ(platform::gui::ShownToolTipText(toolTip), u"Input level in dBFS");
  // The copy is the control's own: the view's text may change meanwhile.
  label.SetToolTip(u"changed");
  EXPECT_EQ(platform::gui::ShownToolTipText(toolTip), u"Input level in dBFS");
  Click(window.Screen(30, 30));
  window.Pump();
  EXPECT_EQ(platform::gui::ShownToolTipText(toolTip), u"");

  // The label covers 20 to 100 across and 20 to 40 down, so this point is over the root alone.
  // Even 600 milliseconds of rest must show nothing here.
  MovePointer(window.Screen(200, 150));  // no tooltip there
  window.Pump();
  clock.AdvanceMilliseconds(600);
  window.Pump();
  EXPECT_EQ(platform::gui::ShownToolTipText(toolTip), u"");
}

TEST(ViewWheelTest, TheWheelOnADisplayLeftOfThePrimaryReachesTheView) {
  // The second display lies left of the primary and starts above it, so points on it have negative
  // screen coordinates. A wheel message packs its screen point into two 16-bit halves, which must
  // be read as signed: read as unsigned, -880 would become 64656 and miss the view.
  platform::gui::headless::SetDisplays({{"primary", {0, 0, 1920, 1080}, true}, {"left", {-1280, -200, 0, 824}, false}});
  TestWindow window(300, 200);
  SetWindowPos(window.frame(), nullptr, -900, -150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  class Wheel : public View {
   public:
    bool SupportsFeature(int feature) override { return feature == kFeatureScrollWheel; }
    void ScrollWheel(const Point& point, int, int, int delta) override {
      at = point;
      total += delta;
    }
    Point at;
    int total = 0;
  } wheel;
  wheel.AttachTo(window.root(), 10, 10);
  wheel.SetSize(50, 50);
  wheel.SetVisible(true);
  window.Pump();
  const POINT screen = window.Screen(20, 30);
  // Guards the premise: with positive coordinates the test would pass without covering the signed
  // case.
  ASSERT_LT(screen.x, 0);
  ASSERT_LT(screen.y, 0);
  platform::gui::headless::Wheel(screen, -1);
  window.Pump();
  EXPECT_EQ(wheel.total, -120);
  // Client point (20, 30) less the view's origin (10, 10).
  EXPECT_EQ(wheel.at, (Point{10, 20}));
  // The display layout is not tied to this window, so a single primary display is put back for the
  // tests that follow.
  platform::gui::headless::SetDisplays({{"primary", {0, 0, 1920, 1080}, true}});
}

// Different keys may share a code, as 0x1B and 0x0C do with 27. Keys outside the table, such as
// 0x41 and 0x70, give 0, the same code that accompanies plain text.
TEST(SpecialKeyCodeTest, OnlyTheTableGivesCodes) {
  struct Case {
    WPARAM key;
    int code;
  };
  const Case cases[] = {{0x08, 8},   {0x0D, 13}, {0x1B, 27}, {0x0C, 27}, {0x25, 28},
                        {0x2E, 127}, {0x2F, 5},  {0x2D, 5},  {0x41, 0},  {0x70, 0}};
  for (const Case& c : cases) EXPECT_EQ(SpecialKeyCode(c.key), c.code) << c.key;
}

}  // namespace
}  // namespace Grandel
