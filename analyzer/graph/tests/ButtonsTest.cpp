// Buttons: the requests every mouse event makes in each state, the client's
// veto, bound values followed and written, the frames drawn per state, the
// menu button, and the skin image names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer/Source/ValueKinds.h"
#include "analyzer/framework/ViewInput.h"
#include "analyzer/graph/ButtonView.h"
#include "analyzer/graph/GeneralButtonController.h"
#include "analyzer/graph/MenuButton.h"
#include "analyzer/graph/SkinImages.h"
#include "analyzer/graph/tests/SkinTesting.h"

namespace {

using Grandel::kModifierAlt;
using Grandel::kModifierControl;
using Grandel::kModifierShift;

class RecordingClient : public ButtonView::Client {
 public:
  // The request is recorded before the answer is given, so refused requests appear in the list
  // too.
  bool ButtonEvent(ButtonView*, std::int32_t newState, std::int32_t) override {
    requests.push_back(newState);
    return accepts;
  }
  std::vector<int> requests;
  bool accepts = true;
};

// One mouse event: 'd' down, 'i' drag inside, 'o' drag outside, 'u' up,
// 'a' up with Alt.
void Play(ButtonView& button, const std::string& events) {
  // The positions suit a 10 × 10 button: a press at (5, 5) is inside and a drag to 10.5 is just
  // outside. A letter without a case does nothing.
  for (char event : events) {
    switch (event) {
      case 'd':
        button.MouseDown({5, 5}, 0, false);
        break;
      case 'i':
        button.MouseDragged({10, 10}, 0);  // the far corner is inside
        break;
      case 'o':
        button.MouseDragged({10.5f, 5}, 0);
        break;
      case 'u':
        button.MouseUp(0);
        break;
      case 'a':
        button.MouseUp(kModifierAlt);
        break;
    }
  }
}

// The requests are state numbers: 0 off, 1 on, 2 pressed off, 3 pressed on. For "doiu" from off,
// the press asks for 3, leaving undoes it with 0, returning asks for 3 again and the release
// settles on 1. In "ddii" a plain button that is already pressed asks nothing more, whereas a
// momentary one asks for 3 at each press.
TEST(ButtonMouse, EachEventRequestsTheStateOfItsTable) {
  struct Case {
    bool momentary;
    int start;
    std::string events;
    std::vector<int> requests;
    int end;
  };
  const Case cases[] = {
      {false, kButtonOff, "du", {3, 1}, kButtonOn},
      {false, kButtonOn, "du", {2, 0}, kButtonOff},
      // Dragged out the press is undone, the release asks nothing; back in
      // it is pressed again.
      {false, kButtonOff, "dou", {3, 0}, kButtonOff},
      {false, kButtonOff, "doiu", {3, 0, 3, 1}, kButtonOn},
      {false, kButtonOn, "dou", {2, 1}, kButtonOn},
      {false, kButtonOff, "ddii", {3}, kButtonPressedOn},
      {false, kButtonOn, "u", {}, kButtonOn},
      {true, kButtonOff, "du", {3, 0}, kButtonOff},
      {true, kButtonOff, "u", {0}, kButtonOff},
      {true, kButtonOn, "d", {3}, kButtonPressedOn},
      {true, kButtonPressedOn, "d", {3}, kButtonPressedOn},
      // With Alt the release keeps a momentary button on until its next press.
      {true, kButtonOff, "da", {3, 1}, kButtonOn},
      {true, kButtonOff, "dadu", {3, 1, 3, 0}, kButtonOff},
  };
  for (const Case& c : cases) {
    ButtonView button;
    button.SetSize(10, 10);
    button.momentary = c.momentary;
    button.SetState(c.start);
    RecordingClient client;
    // The client is attached after the start state is set, so the list holds only what the events
    // cause.
    button.SetClient(&client);
    Play(button, c.events);
    EXPECT_EQ(client.requests, c.requests) << c.events << " from " << c.start;
    EXPECT_EQ(button.GetState(), c.end) << c.events << " from " << c.start;
  }
}

TEST(ButtonMouse, RefusalsInactiveButtonsAndEmptyViews) {
  RecordingClient client;
  ButtonView button;
  button.SetSize(10, 10);
  button.SetClient(&client);
  client.accepts = false;
  Play(button, "du");
  // The refused press leaves the button off, so the release finds nothing pressed and makes no
  // second request.
  EXPECT_EQ(client.requests, (std::vector<int>{3}));
  EXPECT_EQ(button.GetState(), kButtonOff);

  // This empties the list and sets accepts back to true, so the silence that follows comes from
  // the inactive button and not from a refusal. The object stays in place, so the button's pointer
  // to it remains good.
  client = {};
  button.active = false;
  Play(button, "doiu");
  EXPECT_TRUE(client.requests.empty());

  // Without width or height every drag is outside.
  for (const Size size : {Size{0, 10}, Size{10, 0}}) {
    // The point (0, 0) would count as inside if only the inclusive edges were compared. The press
    // is still accepted, and the drag then undoes it: 3, then 0.
    ButtonView flat;
    flat.SetSize(size);
    flat.SetClient(&client);
    client = {};
    flat.MouseDown({0, 0}, 0, false);
    flat.MouseDragged({0, 0}, 0);
    EXPECT_EQ(client.requests, (std::vector<int>{3, 0})) << size.width << "x" << size.height;
  }
}

// It ignores every change and serves only as a listener the tests own, so that a count of 1 shows
// the box has left the value.
class SilentListener : public UIControl {
 public:
  void ValueChanged(Value*, float) override {}
};

// Remembers the flags of every change a control makes.
class RecordingValue : public ValuePreemptive {
 public:
  using ValuePreemptive::ValuePreemptive;
  // The flags are noted and the call is passed on, so the value still changes and its listeners
  // are served as usual.
  void SetFromControl(float display, std::int32_t changeFlags, UIControl* originator) override {
    flags.push_back(changeFlags);
    ValuePreemptive::SetFromControl(display, changeFlags, originator);
  }
  std::vector<int> flags;
};

class BoundCheckBox : public ::testing::Test {
 protected:
  BoundCheckBox() : box_(nullptr, 10, 10, CheckBoxGrid()) {
    value_.AddListener(&listener_);
    box_.SetClient(&client_);
  }
  // The change comes from the device side rather than from a control, which is how a bound box is
  // made to follow the value.
  void SetValue(float display) { value_.UpdateFromDeviceAndNotify(display, 0); }

  Grandel::UsesGdiPlus gdiplus_;
  RecordingValue value_{nullptr, MakeValueID(6, 0, 0, 1)};
  ValuePreemptive other_{nullptr, MakeValueID(6, 0, 0, 2)};
  SilentListener listener_;
  RecordingClient client_;
  // Declared last, the box is destroyed first, while the values it may be bound to and its client
  // still exist.
  GeneralButtonController box_;
};

TEST_F(BoundCheckBox, FollowsExactlyOneAndZero) {
  box_.SetState(kButtonOn);
  SetValue(0.5f);
  // Binding applies the current value at once, and 0.5 turns off the box that was on. A later
  // change to 0.5 leaves the state alone, as the steps below show.
  box_.BindValue(&value_);
  EXPECT_EQ(box_.GetState(), kButtonOff) << "anything but 1 turns it off at binding";
  SetValue(0.5f);
  EXPECT_EQ(box_.GetState(), kButtonOff);
  SetValue(1.0f);
  EXPECT_EQ(box_.GetState(), kButtonOn);
  SetValue(0.5f);
  EXPECT_EQ(box_.GetState(), kButtonOn) << "later, only exactly 0 turns it off";
  SetValue(0.0f);
  EXPECT_EQ(box_.GetState(), kButtonOff);
  // A box pressed in the matching direction stays pressed.
  box_.SetState(kButtonPressedOn);
  SetValue(1.0f);
  EXPECT_EQ(box_.GetState(), kButtonPressedOn);
  box_.SetState(kButtonPressedOff);
  SetValue(0.0f);
  EXPECT_EQ(box_.GetState(), kButtonPressedOff);
  box_.UnbindValue();
  // The value really changes here, from 0 to 1, so a box that was still bound would have the
  // chance to react.
  SetValue(1.0f);
  EXPECT_EQ(box_.GetState(), kButtonPressedOff);
  EXPECT_EQ(value_.GetListenerCount(), 1);
}

TEST_F(BoundCheckBox, APressWritesTheValueWithItsGangFlagsUnlessRefused) {
  box_.BindValue(&value_);
  box_.MouseDown({1, 1}, kModifierShift | kModifierControl, false);
  EXPECT_EQ(box_.GetState(), kButtonPressedOn);
  EXPECT_EQ(value_.GetDisplayValue(), 1.0f);
  // Shift and Control together give the flags 1 | 2 = 3; Alt alone gives 4 further down.
  EXPECT_EQ(value_.flags, (std::vector<int>{1 | 2}));
  box_.MouseUp(kModifierAlt);
  EXPECT_EQ(value_.flags.size(), 1u) << "the value is 1 already";
  // The box is on, so this press asks for pressed off and writes 0 with no flags. Dragging out
  // then returns it to on and writes 1 with the flag of Alt, which makes the list 3, 0, 4.
  box_.MouseDown({1, 1}, 0, false);
  box_.MouseDragged({20, 1}, kModifierAlt);  // out: back on, written again
  EXPECT_EQ(value_.GetDisplayValue(), 1.0f);
  EXPECT_EQ(value_.flags, (std::vector<int>{3, 0, 4}));
  client_.accepts = false;
  // The drag has already ended the press, so this release asks nothing. The refusal is tested by
  // the press that follows.
  box_.MouseUp(0);
  box_.MouseDown({1, 1}, 0, false);
  EXPECT_EQ(value_.GetDisplayValue(), 1.0f) << "refused, not written";
  EXPECT_EQ(box_.GetState(), kButtonOn);
}

TEST_F(BoundCheckBox, ASecondBindingLeavesTheFirstValue) {
  box_.BindValue(&value_);
  box_.BindValue(&other_);
  EXPECT_EQ(value_.GetListenerCount(), 1) << "only the test's own listener is left";
  EXPECT_EQ(other_.GetListenerCount(), 1);
  // The change goes to the first value, which the box has left, so the box stays off. Binding null
  // afterwards only unbinds.
  SetValue(1.0f);
  EXPECT_EQ(box_.GetState(), kButtonOff);
  box_.BindValue(nullptr);
  EXPECT_EQ(other_.GetListenerCount(), 0);
}

TEST(BoundCheckBoxLifetime, UnbindsAtDestruction) {
  ValuePreemptive value(nullptr, MakeValueID(6, 0, 0, 1));
  {
    GeneralButtonController box(nullptr, 10, 10, CheckBoxGrid());
    box.BindValue(&value);
    EXPECT_EQ(value.GetListenerCount(), 1);
  }
  EXPECT_EQ(value.GetListenerCount(), 0);
  // The box is gone by now; had it stayed in the listener list, this change would call a destroyed
  // object.
  value.SetFromControl(1.0f, 0, nullptr);
}

// A strip of six 10 × 10 frames, one colour each: off, on, pressed off,
// pressed on, inactive off, inactive on.
class ButtonFrames : public ::testing::Test {
 protected:
  ButtonFrames() {
    skins_.WriteStrip("Frames", 60, 10,
                      {{0, 10, 1, 0, 0},
                       {10, 20, 0, 1, 0},
                       {20, 30, 0, 0, 1},
                       {30, 40, 1, 1, 0},
                       {40, 50, 0, 1, 1},
                       {50, 60, 1, 0, 1}});
    // The frame rows must be numbered consecutively in strip order, since a row's distance from
    // kOff gives its position: 0 for off up to 50 for inactive on.
    for (int row = ButtonGrid::kOff; row <= ButtonGrid::kInactiveOn; ++row) {
      grid_.rows[row] = {static_cast<float>((row - ButtonGrid::kOff) * 10), 0, 10, 10};
    }
    // The button covers only columns 5 to 14 of the 30-pixel views below, so drawing outside its
    // rectangle can be detected.
    grid_.rows[ButtonGrid::kButton] = {5, 0, 10, 10};
  }
  graphtesting::TestSkins skins_;
  ButtonGrid grid_;
};

TEST_F(ButtonFrames, EachStateShowsItsFrameInTheButtonRectangleOnly) {
  // The colours are in strip order as opaque ARGB, so a case's frame number is its index here.
  const Gdiplus::ARGB colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
  struct Case {
    bool active;
    int state;
    int frame;
  };
  // An inactive button ignores being pressed: states 0 and 2 share the inactive off frame, and 1
  // and 3 the inactive on frame.
  const Case cases[] = {{true, 0, 0},  {true, 1, 1},  {true, 2, 2},  {true, 3, 3},
                        {false, 0, 4}, {false, 2, 4}, {false, 1, 5}, {false, 3, 5}};
  for (const Case& c : cases) {
    GeneralButtonController button(Grandel::GetPngImage("Frames"), 30, 10, grid_);
    button.active = c.active;
    button.SetState(c.state);
    Grandel::testing::TestSurface surface(30, 10);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    button.Draw(context);
    EXPECT_EQ(surface.Pixel(5, 5), colours[c.frame]) << c.active << " " << c.state;
    // This is the last pixel of the rectangle, 5 + 10 - 1 = 14 across and 9 down, so the frame
    // must reach the far corner.
    EXPECT_EQ(surface.Pixel(14, 9), colours[c.frame]) << c.active << " " << c.state;
    EXPECT_EQ(surface.InkBounds(), (Rect{5, 0, 10, 10})) << c.active << " " << c.state;
  }
}

TEST_F(ButtonFrames, ACaptionIsDrawnOnlyIntoARectangleWithArea) {
  grid_.rows[ButtonGrid::kButton] = {0, 0, 30, 10};
  auto render = [&](const Rect& caption, const UString& text) {
    // Each rendering changes its own copy of the grid, so no caption rectangle carries over to the
    // next.
    ButtonGrid grid = grid_;
    grid.rows[ButtonGrid::kCaption] = caption;
    GeneralButtonController button(Grandel::GetPngImage("Frames"), 30, 10, grid);
    button.SetCaption(text);
    Grandel::testing::TestSurface surface(30, 10);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    context.SetTextFont(1, 9, {1, 1, 1, 1});
    button.Draw(context);
    std::vector<Gdiplus::ARGB> pixels;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 30; ++x) pixels.push_back(surface.Pixel(x, y));
    }
    return pixels;
  };
  // This is the picture without a caption. Text in a rectangle with area must differ from it;
  // empty text, no width or no height must each match it pixel for pixel.
  const std::vector<Gdiplus::ARGB> plain = render({}, u"");
  EXPECT_NE(render({2, 0, 26, 10}, u"OK"), plain);
  EXPECT_EQ(render({2, 0, 26, 10}, u""), plain);
  EXPECT_EQ(render({2, 0, 0, 10}, u"OK"), plain);
  EXPECT_EQ(render({2, 0, 26, 0}, u"OK"), plain);
}

TEST(MenuButtons, ArePressedAtEveryMouseDownAndDrawTheTriangle) {
  graphtesting::TestSkins skins;
  skins.WriteStrip("MenuTriangle", 9, 7, {{0, 9, 0, 0, 1}});
  MenuButton button(12345);
  EXPECT_EQ(button.GetSize().width, 9);
  EXPECT_EQ(button.GetSize().height, 7);
  RecordingClient client;
  button.SetClient(&client);
  Play(button, "dudu");
  // Each press asks for 3 and each release for 0, so the button never stays on between presses.
  EXPECT_EQ(client.requests, (std::vector<int>{3, 0, 3, 0}));
  // The surface is larger than the 9 × 7 triangle, so the ink bounds would show any drawing past
  // its edges.
  Grandel::testing::TestSurface surface(12, 12);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  context.SetAlpha(0.5f);
  button.Draw(context);
  EXPECT_EQ(surface.InkBounds(), (Rect{0, 0, 9, 7}));
  EXPECT_NEAR(static_cast<int>(surface.Pixel(4, 3) >> 24), 128, 1) << "with the context's opacity";
}

TEST(SkinImageNames, ResolveTheTableAndNothingOutsideIt) {
  // The valid indices run from 0 to 140. The entries on either side, -1 and 141, and a very large
  // index must give an empty name rather than read outside the table.
  const struct {
    int index;
    std::string name;
  } cases[] = {{0, "BackgroundChannel"},
               {19, "BackgroundScope"},
               {58, "GrowBox"},
               {76, "MenuLong"},
               {78, "MenuTriangle"},
               {87, "NVEQTargets"},
               {88, "NVEQTargetsBold"},
               {93, "PauseButton"},
               {128, "TBCheckBox"},
               {133, "TriggerIndicator"},
               {140, "TunerSharpFlat"},
               {-1, ""},
               {141, ""},
               {1 << 30, ""}};
  for (const auto& c : cases) EXPECT_EQ(skin_image_name(c.index), c.name) << c.index;
}

// What the build's script drew: every image at the size its views cut it.
TEST(DrawnSkins, HaveTheSizesTheirViewsUse) {
  const char* build = std::getenv("TESSARO_BUILD_DIR");
  // This must stop the test, because building a string from a null pointer is undefined.
  ASSERT_NE(build, nullptr);
  // These sizes repeat the table in DrawSkins.cpp, so a skin that changes its size there must
  // change here as well.
  const struct {
    const char* name;
    int width, height;
  } skins[] = {{"TBCheckBox", 20, 10},      {"PauseButton", 40, 10}, {"MenuTriangle", 9, 7},
               {"MenuLong", 82, 21},        {"NVEQTargets", 48, 16}, {"NVEQTargetsBold", 54, 9},
               {"TriggerIndicator", 27, 9}, {"GrowBox", 15, 15},     {"BackgroundScope", 64, 64}};
  for (const auto& skin : skins) {
    const std::string file = std::string(build) + "/Resources/" + skin.name + ".png";
    // A missing or unreadable file gives a surface in an error state, not null, so the checks
    // below can still run and the loop goes on to the other skins.
    cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
    EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << file;
    EXPECT_EQ(cairo_image_surface_get_width(image), skin.width) << skin.name;
    EXPECT_EQ(cairo_image_surface_get_height(image), skin.height) << skin.name;
    cairo_surface_destroy(image);
  }
}

}  // namespace
