// Every view of the graph and control kit in one window ("Graph gallery"),
// running until it is closed or Ctrl+W is pressed. Each event is printed as
// a line, and "ready" after the first paint.
//   graphgallery                     on the X display in DISPLAY
//   graphgallery --screenshot FILE   headless: writes the first paint to FILE (PNG)
// The skin images drawn by the build are copied into the system root's
// resources when they are missing there.

#include <cstdio>
#include <cstring>
#include <string>

#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/UsesGdiPlus.h"
#include "analyzer/framework/Window.h"
#include "platform/base/HelpOption.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Input.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Windows.h"
#include "tools/graphgallery/Gallery.h"

namespace {

constexpr unsigned kFlags = 4;

class QuitOnClose : public Grandel::Window::WindowEventClient {
 public:
  void WindowClosedNotification(Grandel::Window*) override { PostQuitMessage(0); }
};

bool IsCtrlW(const MSG& message) {
  return message.message == WM_KEYDOWN && message.wParam == 'W' && GetKeyState(VK_CONTROL) < 0;
}

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

constexpr const char* kUsage =
    "usage: graphgallery [--screenshot FILE.png]\n"
    "  every view of the graph and control kit in one window on the X display, each event printed;\n"
    "  --screenshot draws it headless into FILE.png and ends\n";

int main(int argc, char** argv) {
  if (platform::AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool screenshot = argc == 3 && std::strcmp(argv[1], "--screenshot") == 0;
  if (argc != 1 && !screenshot) {
    std::fprintf(stderr, "graphgallery: unknown argument '%s' (graphgallery --help shows the usage)\n", argv[1]);
    return 2;
  }
  if (screenshot) platform::gui::headless::Use();
  if (const std::string problem = platform::gui::WhyNoDisplay(); !problem.empty()) {
    std::fprintf(stderr, "graphgallery: %s; run it on an X display, or headless with --screenshot FILE.png\n",
                 problem.c_str());
    return 1;
  }
  graphgallery::InstallSkins();
  Grandel::ResourceLocator::Instance().Init();
  Grandel::ResourceLocator::Instance().SetLanguage("enUS");
  Grandel::UsesGdiPlus gdiplus;
  QuitOnClose client;
  Grandel::Window window(&client, u"Graph gallery", static_cast<unsigned>(graphgallery::Layout::kWidth),
                         static_cast<unsigned>(graphgallery::Layout::kHeight), kFlags, nullptr);
  {
    graphgallery::Gallery gallery(window.Root(), PrintLine);
    ShowWindow(window.Handle(), SW_SHOW);
    SetFocus(window.Root().State().Window());
    UpdateWindow(window.Root().State().Window());
    if (screenshot) return platform::gui::SaveWindowPng(window.Handle(), argv[2]) ? 0 : 1;
    PrintLine("ready");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      // The program's accelerator for closing, which the gallery has no menu for.
      if (IsCtrlW(message)) break;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return 0;
}
