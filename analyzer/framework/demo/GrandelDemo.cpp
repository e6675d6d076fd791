// grandel-demo: the framework's window ("Grandel demo - Setup", flags 4,
// content 766x512) placed on the displays, with the menu bar (File ▸ Close,
// Ctrl+W) and the demo's views, among them the "Signal..." button whose
// dynamic menu keeps its check mark on the chosen item. A timer started by a
// worker thread ticks on the GUI thread; the desktop's close button is only
// reported; --warn shows a warning box and tries a second one while it is
// open. What happens is printed on standard output, one line each, for
// tests: "ready" after the first paint, "tooltip <text>" when a tooltip
// shows, and the views' own lines.
//   grandel-demo [--warn]      on the X display in DISPLAY
//   grandel-demo --render F    headless: writes the first paint to F (PNG)
// The images and the icon come from the resources of the system root.

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "analyzer/framework/Application.h"
#include "analyzer/framework/CurrentTime.h"
#include "analyzer/framework/RequestHandler.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/Timer.h"
#include "analyzer/framework/Warning.h"
#include "analyzer/framework/Window.h"
#include "analyzer/framework/demo/DemoScene.h"
#include "platform/base/HelpOption.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Windows.h"
#include "platform/gui/controls/ToolTips.h"
#include "platform/win32/Threads.h"

namespace {

using namespace Grandel;

constexpr Command kClose{2, 2};
constexpr unsigned kContentWidth = 766;
constexpr unsigned kContentHeight = 512;
constexpr unsigned kFlags = Window::kMinimiseBox;
constexpr WORD kLargeIcon = 107;
constexpr WORD kSmallIcon = 108;
constexpr double kToolTipLookSeconds = 0.05;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Runs a step from the message loop: once, or every period.
class Repeating : public Timer {
 public:
  Repeating(double seconds, std::function<void()> step) : step_(std::move(step)) { SetPeriod(seconds); }
  ~Repeating() override { Stop(); }
  void Fire() override { step_(); }

 private:
  std::function<void()> step_;
};

class DemoApp : public Application, public RequestHandler {
 public:
  DemoApp(const AppStartInfo& start, bool warn) : Application(start), warn_(warn) {
    file_.SetTitle(UString(u"File"));
    const std::int16_t close = file_.AppendItem(UString(u"Close"));
    file_.SetItemData(close, kClose.ItemData());
    file_.SetItemCommandKey(close, 'W');
  }
  ~DemoApp() override { GetMenuBar().Clear(); }

  void Starting() override {
    if (!warn_) return;
    first_ = std::make_unique<Repeating>(0.05, [] {
      Say("warning answered " +
          std::to_string(ShowWarning(UString(u"The interface is not connected."), UString(u"Warning"))));
    });
    second_ = std::make_unique<Repeating>(0.3, [] {
      Say("second warning answered " + std::to_string(ShowWarning(UString(u"Again?"), UString(u"Warning"))));
    });
    first_->Start(true);
    second_->Start(true);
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
  std::unique_ptr<Repeating> first_;
  std::unique_ptr<Repeating> second_;
};

// Closing from the desktop is only reported: the window stays.
class ReportClosing : public Window::WindowEventClient {
 public:
  void WindowClosedNotification(Window*) override { Say("WM_CLOSE"); }
};

// The program's icons are the resources' PNG.
AppStartInfo StartInfoWithIcons() {
  const std::u16string icon = ResourceLocator::Instance().FindFile(u"DemoIcon", u"png").ToString().c_str();
  if (!icon.empty()) {
    platform::gui::RegisterIconFile(kLargeIcon, icon);
    platform::gui::RegisterIconFile(kSmallIcon, icon);
  }
  AppStartInfo start{};
  start.largeIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(kLargeIcon));
  start.smallIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(kSmallIcon));
  return start;
}

}  // namespace

constexpr const char* kUsage =
    "usage: grandel-demo [--warn | --render FILE.png]\n"
    "  the framework's window on the X display; --warn shows a warning box first;\n"
    "  --render draws the window headless into FILE.png and ends\n";

int main(int argc, char** argv) {
  if (platform::AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool render = argc == 3 && std::strcmp(argv[1], "--render") == 0;
  const bool warn = argc == 2 && std::strcmp(argv[1], "--warn") == 0;
  if (argc > 1 && !render && !warn) {
    std::fprintf(stderr, "grandel-demo: unknown argument '%s' (grandel-demo --help shows the usage)\n", argv[1]);
    return 2;
  }
  if (render) platform::gui::headless::Use();
  if (const std::string problem = platform::gui::WhyNoDisplay(); !problem.empty()) {
    std::fprintf(stderr, "grandel-demo: %s; run it on an X display, or headless with --render FILE.png\n",
                 problem.c_str());
    return 1;
  }
  ResourceLocator::Instance().Init();
  ResourceLocator::Instance().SetLanguage("enUS");
  ApplicationNameString() = UString(u"Grandel Demo");
  DemoApp app(StartInfoWithIcons(), warn);
  ChainOfCommand::Instance().SetFocus(&app);
  app.RebuildMenus();

  ReportClosing client;
  Window window(&client, u"Grandel demo - Setup", kContentWidth, kContentHeight, kFlags, nullptr);
  demo::DemoScene scene(window.Root());
  ShowWindow(window.Handle(), SW_SHOW);
  SetFocus(window.Root().State().Window());
  UpdateWindow(window.Root().State().Window());
  if (render) {
    const bool saved = platform::gui::SaveWindowPng(window.Handle(), argv[2]);
    ChainOfCommand::Instance().SetFocus(nullptr);
    return saved ? 0 : 1;
  }

  Repeating ticker(0.5, [ticks = 0]() mutable {
    if (++ticks == 1) Say(GetCurrentThreadId() == MainThreadId() ? "tick on the main thread" : "tick on another thread");
  });
  std::thread([&ticker] { ticker.Start(false); }).join();
  const HWND toolTip = window.Root().State().ToolTip();
  Repeating toolTipReporter(kToolTipLookSeconds, [toolTip, shown = std::u16string()]() mutable {
    const std::u16string tip = platform::gui::ShownToolTipText(toolTip);
    if (tip == shown) return;
    shown = tip;
    if (!tip.empty()) Say("tooltip " + UString(tip).ToUTF8());
  });
  toolTipReporter.Start(false);
  Say("ready");
  const int result = app.Run();
  ChainOfCommand::Instance().SetFocus(nullptr);
  return result;
}
