// The demo's window with its views: the framework's window (flags 4, content
// 766x512, "Grandel demo - Setup") placed on the displays, running until it
// is closed or Ctrl+W is pressed. Each view event is printed as a line; so are
// "ready" after the first paint and "tooltip <text>" when a tooltip shows.
//   grandel-views-demo            on the X display in DISPLAY
//   grandel-views-demo --render F headless: writes the first paint to F (PNG)
// The images come from the resources of the system root.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/UsesGdiPlus.h"
#include "analyzer/framework/Window.h"
#include "analyzer/framework/demo/views/DemoViews.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Input.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Windows.h"
#include "platform/gui/controls/ToolTips.h"

namespace {

constexpr unsigned kContentWidth = 766;
constexpr unsigned kContentHeight = 512;
constexpr unsigned kFlags = 4;

class QuitOnClose : public Grandel::Window::WindowEventClient {
 public:
  void WindowClosedNotification(Grandel::Window*) override { PostQuitMessage(0); }
};

bool IsCtrlW(const MSG& message) {
  return message.message == WM_KEYDOWN && message.wParam == 'W' && GetKeyState(VK_CONTROL) < 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool render = argc == 3 && std::strcmp(argv[1], "--render") == 0;
  if (render) platform::gui::headless::Use();
  Grandel::ResourceLocator::Instance().Init();
  Grandel::ResourceLocator::Instance().SetLanguage("enUS");
  Grandel::UsesGdiPlus gdiplus;
  QuitOnClose client;
  Grandel::Window window(&client, u"Grandel demo - Setup", kContentWidth, kContentHeight, kFlags, nullptr);
  Grandel::demo::DemoScene scene(window.Root());
  ShowWindow(window.Handle(), SW_SHOW);
  SetFocus(window.Root().State().Window());
  UpdateWindow(window.Root().State().Window());
  if (render) return platform::gui::SaveWindowPng(window.Handle(), argv[2]) ? 0 : 1;
  std::printf("ready\n");
  std::fflush(stdout);

  HWND toolTip = window.Root().State().ToolTip();
  std::u16string shownTip;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // The program's accelerator for closing, which the demo has no menu for.
    if (IsCtrlW(message)) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    const std::u16string tip = platform::gui::ShownToolTipText(toolTip);
    if (tip != shownTip) {
      shownTip = tip;
      if (!tip.empty()) std::printf("tooltip %s\n", UString(tip).ToUTF8().c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
