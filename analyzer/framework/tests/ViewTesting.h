#pragma once
// A headless top-level window with a root view filling it, as a window of the
// framework has one, and views that count what reaches them.

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "analyzer/framework/SubView.h"
#include "analyzer/framework/View.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Windows.h"

namespace Grandel::testing {

inline LRESULT PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A root view in a shown top-level window of the given client size.
class TestWindow {
 public:
  TestWindow(int width, int height) {
    platform::gui::headless::Use();
    static const bool registered = [] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = PlainProcedure;
      windowClass.lpszClassName = u"GrandelTestFrame";
      return RegisterClassExW(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    frame_ = CreateWindowExW(0, u"GrandelTestFrame", u"test", WS_OVERLAPPED, 100, 100, width, height, nullptr, nullptr,
                             nullptr, nullptr);
    root_ = std::make_unique<View>();
    root_->State().CreateChildWindow(frame_);
    root_->SetVisible(true);
    root_->SetSize(static_cast<float>(width), static_cast<float>(height));
    ShowWindow(frame_, SW_SHOW);
    // As a framework window does: keys and the wheel go to the root's window.
    SetFocus(child());
  }
  ~TestWindow() {
    root_.reset();
    DestroyWindow(frame_);
  }

  View& root() { return *root_; }
  HWND frame() const { return frame_; }
  HWND child() const { return root_->State().Window(); }
  // Handles every message waiting, paints included.
  void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // A point of the client area on the screen.
  POINT Screen(int x, int y) const {
    POINT point{x, y};
    ClientToScreen(child(), &point);
    return point;
  }
  // What the screen shows of the client area's `area` (RGB), row by row.
  std::vector<std::uint32_t> ShownPixels(const RECT& area) const {
    std::vector<std::uint32_t> pixels;
    cairo_surface_t* shot = platform::gui::SnapshotWindow(frame_);
    EXPECT_NE(shot, nullptr);
    if (shot == nullptr) return pixels;
    RECT frame{};
    GetWindowRect(frame_, &frame);
    const POINT origin = Screen(area.left, area.top);
    cairo_surface_flush(shot);
    const unsigned char* data = cairo_image_surface_get_data(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    for (int y = 0; y < area.bottom - area.top; ++y) {
      for (int x = 0; x < area.right - area.left; ++x) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, data + (origin.y - frame.top + y) * stride + (origin.x - frame.left + x) * 4, sizeof pixel);
        pixels.push_back(pixel & 0xFFFFFF);
      }
    }
    cairo_surface_destroy(shot);
    return pixels;
  }

 private:
  UsesGdiPlus gdiplus_;
  HWND frame_ = nullptr;
  std::unique_ptr<View> root_;
};

// Attaches a view to its parent with a frame and shows it.
inline void Show(View& view, View& parent, Rect frame) {
  view.AttachTo(parent, frame.x, frame.y);
  view.SetSize(frame.width, frame.height);
  view.SetVisible(true);
}

// A view that fills itself with one colour and counts its draws.
class ColorView : public View {
 public:
  explicit ColorView(Color color) : color_(color) {}
  void Draw(DrawingContext& context) override {
    ++draws;
    context.FillRect(GetBounds(), color_);
  }
  void VisibilityChanged() override { ++visibilityChanges; }
  int draws = 0;
  int visibilityChanges = 0;

 private:
  Color color_;
};

}  // namespace Grandel::testing
