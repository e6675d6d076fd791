// grandel-demo: a real window of the framework. A menu bar with File ▸ Close
// (Ctrl+W); a click in the window opens the "Signal" dynamic menu, which
// keeps its check mark on the chosen item; a timer started by a worker
// thread ticks on the GUI thread; closing the window is only reported;
// --warn shows a warning box and tries a second one while it is open.
// What happens is printed on standard output, one line each, for tests.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "analyzer/framework/Application.h"
#include "analyzer/framework/CurrentTime.h"
#include "analyzer/framework/DynamicMenu.h"
#include "analyzer/framework/RequestHandler.h"
#include "analyzer/framework/Timer.h"
#include "analyzer/framework/Warning.h"
#include "platform/gui/DeviceContext.h"
#include "platform/gui/Windows.h"
#include "platform/win32/Threads.h"

// After the platform headers: GLib defines TRUE and FALSE as macros.
#include <pango/pangocairo.h>

namespace {

using namespace Grandel;

constexpr Command kClose{2, 2};
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 320;
constexpr char16_t kWindowClass[] = u"GrandelDemoWindow";

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class Ticker : public Timer {
 public:
  ~Ticker() override { Stop(); }
  void Fire() override {
    if (++ticks == 1) {
      Say(GetCurrentThreadId() == MainThreadId() ? "tick on the main thread" : "tick on another thread");
    }
    if (window) {
      InvalidateRect(window, nullptr, TRUE);
    }
  }
  int ticks = 0;
  HWND window = nullptr;
};

// Runs a step once, from the message loop.
class OneShot : public Timer {
 public:
  OneShot(double seconds, std::function<void()> step) : step_(std::move(step)) {
    SetPeriod(seconds);
    Start(true);
  }
  ~OneShot() override { Stop(); }
  void Fire() override { step_(); }

 private:
  std::function<void()> step_;
};

class SignalMenu : public DynamicMenu {
 public:
  SignalMenu() {
    AppendItem(UString(u"Sine"), 1);
    AppendItem(UString(u"Noise"), 2);
    AppendItem(UString(u"Sweep"), 3);
    SetSelectedItem(1);
  }
  ~SignalMenu() override { RemoveAllItems(); }
  void MenuItemSelected(DynamicMenu*, std::int16_t, std::int32_t refCon) override {
    Say("signal " + std::to_string(refCon));
  }
};

class DemoApp : public Application, public RequestHandler {
 public:
  explicit DemoApp(bool warn) : Application(AppStartInfo{}), warn_(warn) {
    file_.SetTitle(UString(u"File"));
    const std::int16_t close = file_.AppendItem(UString(u"Close"));
    file_.SetItemData(close, kClose.ItemData());
    file_.SetItemCommandKey(close, 'W');
  }
  ~DemoApp() override { GetMenuBar().Clear(); }

  void Starting() override {
    RebuildMenus();
    if (warn_) {
      first_ = std::make_unique<OneShot>(0.05, [] {
        Say("warning answered " +
            std::to_string(ShowWarning(UString(u"The interface is not connected."), UString(u"Warning"))));
      });
      second_ = std::make_unique<OneShot>(0.3, [] {
        Say("second warning answered " + std::to_string(ShowWarning(UString(u"Again?"), UString(u"Warning"))));
      });
    }
  }
  int GetMenuCount() override { return 1; }
  OSMenuHandle GetMenu(int) override { return file_; }
  bool CanHandle(const Command& command) override { return command == kClose; }
  bool HandleCommand(const Command&) override {
    Say("close");
    Quit();
    return true;
  }

 private:
  bool warn_;
  OSMenuHandle file_;
  std::unique_ptr<OneShot> first_;
  std::unique_ptr<OneShot> second_;
};

DemoApp* gApp = nullptr;
SignalMenu* gSignal = nullptr;
Ticker* gTicker = nullptr;

void DrawText(cairo_t* cairo, const std::string& text, double x, double y) {
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(font, 16 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  cairo_move_to(cairo, x, y);
  pango_cairo_show_layout(cairo, layout);
  g_object_unref(layout);
}

void Paint(HWND window) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  cairo_t* cairo = platform::gui::CairoOfDC(dc);
  cairo_set_source_rgb(cairo, 0.96, 0.96, 0.94);
  cairo_paint(cairo);
  cairo_set_source_rgb(cairo, 0.15, 0.15, 0.2);
  DrawText(cairo, "Signal: " + gSignal->GetSelectedItemText().ToUTF8(), 24, 24);
  DrawText(cairo, "Ticks: " + std::to_string(gTicker->ticks), 24, 56);
  DrawText(cairo, "Click for the Signal menu; Ctrl+W closes.", 24, 100);
  EndPaint(window, &paint);
}

bool Dispatch(const Command& command) { return ChainOfCommand::Instance().Dispatch(command); }

LRESULT DemoWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_COMMAND:
      if (Dispatch(gApp->CommandForAccelerator(LOWORD(wParam)))) {
        return 0;
      }
      break;
    case WM_MENUCOMMAND: {
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_DATA;
      GetMenuItemInfoW(reinterpret_cast<HMENU>(lParam), static_cast<UINT>(wParam), TRUE, &info);
      if (Dispatch(Command::FromItemData(static_cast<std::uint32_t>(info.dwItemData)))) {
        return 0;
      }
      break;
    }
    case WM_ACTIVATE:
    case WM_NCLBUTTONDOWN:
    case WM_SYSKEYUP:
      gApp->RebuildMenus();
      break;
    case WM_ACTIVATEAPP:
      gApp->SetActive(wParam == 1);
      break;
    case WM_LBUTTONDOWN: {
      SetPopUpOwner(window);
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ClientToScreen(window, &at);
      gSignal->PopUp(at.x, at.y);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_CLOSE:
      Say("WM_CLOSE");
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateDemoWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DemoWindow;
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);
  RECT frame{100, 100, 100 + kClientWidth, 100 + kClientHeight};
  AdjustWindowRectEx(&frame, WS_CAPTION | WS_SYSMENU, TRUE, 0);
  HWND window =
      CreateWindowExW(0, kWindowClass, u"Grandel Demo", WS_CAPTION | WS_SYSMENU, frame.left, frame.top,
                      frame.right - frame.left, frame.bottom - frame.top, nullptr, MenuBarMenu(), nullptr, nullptr);
  ShowWindow(window, SW_SHOW);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  const bool warn = argc > 1 && std::strcmp(argv[1], "--warn") == 0;
  ApplicationNameString() = UString(u"Grandel Demo");
  DemoApp app(warn);
  gApp = &app;
  SignalMenu signal;
  gSignal = &signal;
  Ticker ticker;
  gTicker = &ticker;
  ChainOfCommand::Instance().SetFocus(&app);
  HWND window = CreateDemoWindow();
  ticker.window = window;
  ticker.SetPeriod(0.5);
  std::thread([&ticker] { ticker.Start(false); }).join();
  UpdateWindow(window);
  Say("ready");
  const int result = app.Run();
  ticker.Stop();
  DestroyWindow(window);
  ChainOfCommand::Instance().SetFocus(nullptr);
  return result;
}
