/*
 * Builds a set of small views that show drawing and input at work. DemoScene creates them through
 * Place and owns them, while the root view holds them in its tree. An input handler updates its
 * view's state, calls Invalidate where the look changes, and prints a line through Report; Draw
 * paints from that state alone. The printed lines are read by a test, so their wording and order
 * matter.
 */
#include "analyzer/framework/demo/DemoScene.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "analyzer/framework/DynamicMenu.h"
#include "analyzer/framework/PngImage.h"

namespace Grandel::demo {
namespace {

constexpr Color kInk{0.1f, 0.1f, 0.12f, 1};
constexpr Color kPaper{0.93f, 0.93f, 0.9f, 1};
// Wheel delta of one notch, the value of WHEEL_DELTA in the Windows API.
constexpr int kWheelNotch = 120;

// Flushed at once because standard output into a pipe is otherwise buffered, and a waiting test
// would not see the line.
void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

UString Text(const std::string& ascii) { return UString(ascii.c_str(), UString::kLatin1); }

// A rounded rectangle as four lines and four quarter arcs.
void AddRoundedRect(Path& path, Rect r, float radius) {
  // Side of the square around each corner's circle. The radius should be at most half the shorter
  // side, or the straight lines would run backwards.
  const float d = 2 * radius;
  path.MoveTo({r.x + radius, r.y});
  path.LineTo({r.x + r.width - radius, r.y});
  path.AddArc({r.x + r.width - d, r.y, d, d}, 270, 90);
  // Angles run clockwise from the right, so 270 to 360 leads from the top to the right side. For
  // the rectangle {500, 380, 240, 100} with radius 14, this arc lies in a box of 28 at (712, 380)
  // and ends at (740, 394), where the next line starts.
  path.SetCurrentPoint({r.x + r.width, r.y + radius});
  path.LineTo({r.x + r.width, r.y + r.height - radius});
  path.AddArc({r.x + r.width - d, r.y + r.height - d, d, d}, 0, 90);
  path.SetCurrentPoint({r.x + r.width - radius, r.y + r.height});
  path.LineTo({r.x + radius, r.y + r.height});
  path.AddArc({r.x, r.y + r.height - d, d, d}, 90, 90);
  path.SetCurrentPoint({r.x, r.y + r.height - radius});
  path.LineTo({r.x, r.y + radius});
  path.AddArc({r.x, r.y, d, d}, 180, 90);
  path.CloseFigure();
}

// Paints a fixed picture in coordinates of its own and declines every feature it is asked about.
class Backdrop : public View {
 public:
  bool SupportsFeature(int) override { return false; }
  void Draw(DrawingContext& context) override {
    const Rect bounds = GetBounds();
    context.FillRect(bounds, kPaper);
    Path grid;
    // The half pixel centres a line of width 1 on a pixel column instead of on the border between
    // two.
    for (float x = 0.5f; x < bounds.width; x += 32) {
      grid.MoveTo({x, 0});
      grid.LineTo({x, bounds.height});
    }
    for (float y = 0.5f; y < bounds.height; y += 32) {
      grid.MoveTo({0, y});
      grid.LineTo({bounds.width, y});
    }
    context.StrokePath(grid, {0.8f, 0.8f, 0.78f, 1}, 1);
    Path wave;
    wave.MoveTo({20, 300});
    for (int i = 1; i <= 360; ++i) {
      // A period takes 90 steps of 2 units, so the 360 steps draw four waves from x = 20 to 740.
      // The sine is subtracted because y grows downwards.
      wave.LineTo({20 + i * 2.0f, 300 - 40 * static_cast<float>(std::sin(i * std::numbers::pi / 45))});
    }
    context.StrokePath(wave, {0.1f, 0.45f, 0.8f, 1}, 2);
    for (int i = 0; i < 3; ++i) {
      Path pie;
      const float cx = 80 + i * 100.0f;
      pie.MoveTo({cx, 430});
      // This is the arc's point at angle 0: the box has its centre at (cx, 430) and a radius of
      // 40. The three pies sweep 90, 180 and 270 degrees.
      pie.LineTo({cx + 40, 430});
      pie.AddArc({cx - 40, 390, 80, 80}, 0, 90.0f + i * 90);
      pie.CloseFigure();
      context.FillPath(pie, {0.85f, 0.4f + i * 0.2f, 0.2f, 1});
    }
    Path arc;
    arc.MoveTo({420, 430});
    // A negative sweep runs anticlockwise: from the left through the bottom and the right to the
    // top.
    arc.AddArc({380, 390, 80, 80}, 180, -270);
    context.StrokePath(arc, kInk, 3);
    Path rounded;
    AddRoundedRect(rounded, {500, 380, 240, 100}, 14);
    context.FillPath(rounded, {0.75f, 0.85f, 0.95f, 1});
    context.StrokePath(rounded, {0.2f, 0.3f, 0.5f, 1}, 1.5f);
    float x = 540;
    for (const char* name : kDemoImages) {
      PngImageWin* image = GetPngImage(name);
      context.DrawImage(*image, {x, 400});
      // The next image starts 20 units past this one's right edge.
      x += image->GetWidth() + 20;
    }
  }
};

// Its colour follows the parity of the press count: orange after the first press, blue again after
// the second.
class ColourButton : public View {
 public:
  bool SupportsFeature(int feature) override { return feature == kFeatureMouseDown || feature == kFeatureKeyFocus; }
  void MouseDown(const Point&, int, bool) override {
    ++presses_;
    Invalidate();
    Report("button " + std::to_string(presses_));
  }
  void FocusChanged(bool focused) override {
    focused_ = focused;
    Invalidate();
    Report(focused ? "button focus" : "button blur");
  }
  void Draw(DrawingContext& context) override {
    const Rect bounds = GetBounds();
    const bool odd = presses_ % 2 == 1;
    context.FillRect(bounds, odd ? Color{0.9f, 0.5f, 0.1f, 1} : Color{0.2f, 0.4f, 0.8f, 1});
    if (focused_) {
      Path ring;
      // Inset by 1, so that the stroke of width 2 stays inside the view.
      ring.AddRect({1, 1, bounds.width - 2, bounds.height - 2});
      context.StrokePath(ring, kInk, 2);
    }
    context.SetTextFont(7, 14, {1, 1, 1, 1});
    context.DrawText(u"Press me", 2, bounds);
  }

 private:
  int presses_ = 0;
  bool focused_ = false;
};

class DragHandle : public View {
 public:
  void MouseDown(const Point&, int, bool) override {
    HideMouse(false);
    Report("handle grabbed");
  }
  // The argument is a movement, not a position, so it is added to where the handle is now: from
  // (200, 26), movements adding up to (30, 14) end at (230, 40).
  void MouseDragged(const Point& movement, int) override {
    const Point at = GetPosition();
    SetPosition(at.x + movement.x, at.y + movement.y);
  }
  void MouseUp(int) override {
    const Point at = GetPosition();
    // The casts drop any fraction, so the printed line has whole numbers.
    Report("handle " + std::to_string(static_cast<int>(at.x)) + " " + std::to_string(static_cast<int>(at.y)));
  }
  void Draw(DrawingContext& context) override {
    // Back buffers are opaque: a view paints its whole rectangle.
    context.FillRect(GetBounds(), kPaper);
    Path disc;
    disc.AddArc(GetBounds(), 0, 360);
    context.FillPath(disc, {0.2f, 0.6f, 0.3f, 1});
  }
};

// Collects typed text and prints the whole field each time: "a" and then "b" give "field a" and
// "field ab".
class EchoField : public View {
 public:
  bool SupportsFeature(int feature) override { return feature == kFeatureMouseDown || feature == kFeatureKeyFocus; }
  bool HandleKey(const UString& text, int, int code) override {
    // A key with a code is reported by its number and leaves the text alone; code 0 means the text
    // argument is to be added.
    if (code != 0) {
      Report("key " + std::to_string(code));
      return true;
    }
    text_ += text;
    Invalidate();
    Report("field " + text_.ToUTF8());
    return true;
  }
  void Draw(DrawingContext& context) override {
    const Rect bounds = GetBounds();
    context.FillRect(bounds, {1, 1, 1, 1});
    Path frame;
    frame.AddRect({0.5f, 0.5f, bounds.width - 1, bounds.height - 1});
    context.StrokePath(frame, kInk, 1);
    context.SetTextFont(7, 14, kInk);
    context.DrawText(text_, 1, {6, 0, bounds.width - 12, bounds.height});
  }

 private:
  UString text_;
};

class WheelCounter : public View {
 public:
  bool SupportsFeature(int feature) override { return feature == kFeatureScrollWheel; }
  void ScrollWheel(const Point&, int, int, int delta) override {
    // Whole notches count: a delta of 240 adds 2, one of -120 takes 1 away.
    count_ += delta / kWheelNotch;
    Invalidate();
    Report("wheel " + std::to_string(count_));
  }
  void Draw(DrawingContext& context) override {
    context.FillRect(GetBounds(), {0.85f, 0.85f, 0.8f, 1});
    context.SetTextFont(7, 14, kInk);
    context.DrawText(Text("Wheel: " + std::to_string(count_)), 2, GetBounds());
  }

 private:
  int count_ = 0;
};

class Label : public View {
 public:
  explicit Label(const char* text) : text_(Text(text)) {}
  bool SupportsFeature(int) override { return false; }
  void Draw(DrawingContext& context) override {
    context.FillRect(GetBounds(), kPaper);
    context.SetTextFont(7, 13, kInk);
    context.DrawText(text_, 1, GetBounds());
  }

 private:
  UString text_;
};

// A press pops up a menu; the choice shows on the button.
class MenuButton : public View, public MenuItemSelectedListener {
 public:
  // The menu keeps a pointer to this button as its listener. Being a member, it is destroyed
  // together with the button.
  MenuButton() {
    for (const char* item : {"Sine", "Square", "Noise"}) menu_.AppendItem(Text(item), 0);
    menu_.AddListener(this);
  }
  void MouseDown(const Point&, int, bool) override {
    Report("menu open");
    // The lower left corner in screen coordinates, which places the menu just under the button.
    const Point below = LocalToScreen({0, GetSize().height});
    menu_.PopUp(static_cast<int>(below.x), static_cast<int>(below.y));
  }
  // Copies the chosen text for Draw and moves the menu's selection to the same item, so button and
  // menu agree the next time it opens.
  void MenuItemSelected(DynamicMenu* menu, std::int16_t index, std::int32_t) override {
    choice_ = menu->GetItemText(index);
    menu->SetSelectedItem(index);
    Invalidate();
    Report("menu " + std::to_string(index) + " " + choice_.ToUTF8());
  }
  void Draw(DrawingContext& context) override {
    context.FillRect(GetBounds(), {0.8f, 0.8f, 0.85f, 1});
    Path frame;
    frame.AddRect({0.5f, 0.5f, GetSize().width - 1, GetSize().height - 1});
    context.StrokePath(frame, kInk, 1);
    context.SetTextFont(7, 13, kInk);
    context.DrawText(choice_.empty() ? Text("Signal...") : choice_, 2, GetBounds());
  }

 private:
  DynamicMenu menu_;
  UString choice_;
};

// Stores the view before attaching it, so it has an owner from the start. The returned reference
// stays valid as the vector grows, because the views themselves live on the heap.
template <typename ViewType, typename... Arguments>
View& Place(std::vector<std::unique_ptr<View>>& views, View& parent, Rect frame, Arguments&&... arguments) {
  views.push_back(std::make_unique<ViewType>(std::forward<Arguments>(arguments)...));
  View& view = *views.back();
  view.AttachTo(parent, frame.x, frame.y);
  view.SetSize(frame.width, frame.height);
  view.SetVisible(true);
  return view;
}

}  // namespace

// The root must outlive the scene, whose views are attached to it. The backdrop covers the whole
// root and is placed before the controls that sit on it.
DemoScene::DemoScene(View& root) {
  const Size size = root.GetSize();
  Place<Backdrop>(views_, root, {0, 0, size.width, size.height});
  Place<ColourButton>(views_, root, {20, 20, 140, 36});
  Place<DragHandle>(views_, root, {200, 26, 24, 24});
  Place<EchoField>(views_, root, {20, 76, 260, 30});
  Place<WheelCounter>(views_, root, {320, 20, 140, 36});
  Place<Label>(views_, root, {320, 76, 140, 30}, "Level").SetToolTip(u"Input level in dBFS");
  Place<Label>(views_, root, {480, 76, 140, 30}, "Trigger").SetToolTip(u"Trigger threshold");
  Place<MenuButton>(views_, root, {500, 20, 140, 36});
}

// The loop is explicit because std::vector does not promise the order in which it destroys its
// elements.
DemoScene::~DemoScene() {
  // Later views first, so every view leaves a live tree.
  while (!views_.empty()) views_.pop_back();
}

}  // namespace Grandel::demo
