/*
 * Owns the application's state and runs its Windows message loop. Run and the time-limited RunFor
 * both pass messages to Handle, which offers them to the menu bar's accelerators first and then
 * translates, records and dispatches what is left. The live application, the active flag and the
 * last message are file-level variables, so the static accessors work without an object.
 */
#include "analyzer/framework/Application.h"

#include "analyzer/framework/ApplicationName.h"
#include "analyzer/framework/CurrentTime.h"
#include "analyzer/framework/UsesGdiPlus.h"
#include "platform/gui/MessageBoxWindow.h"
#include "platform/gui/Windows.h"
#include "platform/win32/Threads.h"

namespace Grandel {
namespace {

Application* gApplication = nullptr;
bool gActive = false;
MSG gLastMessage{};

}  // namespace

UString& ApplicationNameString() {
  static UString name;
  return name;
}

// As a base class, UsesGdiPlus is constructed before the members and destroyed after them.
struct Application::AppData : UsesGdiPlus {
  explicit AppData(const AppStartInfo& start)
      : instance(start.instance),
        largeIcon(start.largeIcon),
        smallIcon(start.smallIcon),
        name(ApplicationNameString()) {}
  HINSTANCE instance;
  HICON largeIcon;
  HICON smallIcon;
  UString name;
  MenuBar bar;
};

Application::Application(const AppStartInfo& start) : data_(new AppData(start)) {
  CreateMenuBar();
  platform::gui::InstallMessageBoxPresenter();
  SetApplicationNameSource([this] { return GetName(); });
  // Set last, so Get() still answers null while the steps above run.
  gApplication = this;
}

Application::~Application() {
  gApplication = nullptr;
  // The installed source captures this and reads data_, so it must be removed before data_ is
  // deleted.
  SetApplicationNameSource(nullptr);
  delete data_;
}

UString Application::GetName() { return data_->name; }

int Application::Run() {
  Starting();
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      break;
    }
    // GetMessageW answers -1 on an error, when message holds nothing to handle; the loop skips it
    // and carries on.
    if (got != -1) {
      Handle(message);
    }
  }
  return 0;
}

void Application::Handle(MSG& message) {
  // Rebuilding before the lookup lets a key press meet accelerators that match the current menus.
  if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) {
    data_->bar.RebuildAccelerators();
  }
  if (AccelTable* accelerators = data_->bar.Accelerators();
      accelerators && TranslateAcceleratorW(message.hwnd, accelerators->Handle(), &message)) {
    return;
  }
  TranslateMessage(&message);
  if (message.message == WM_ACTIVATEAPP) {
    SetActive(message.wParam == 1);
  }
  // Stored before dispatch so that window procedures can read it through LastMessage. Messages
  // consumed as accelerators never get here.
  gLastMessage = message;
  DispatchMessageW(&message);
}

void Application::RunFor(unsigned milliseconds) {
  const double deadline = CurrentTime() + milliseconds / 1000.0;
  MSG message{};
  while (CurrentTime() < deadline) {
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Yields while the queue is empty instead of spinning until the deadline.
      Sleep(1);
      continue;
    }
    if (message.message == WM_QUIT) {
      // Dispatching it would lose the quit: the loop outside must see it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    Handle(message);
  }
}

void Application::Quit() { PostQuitMessage(0); }

void Application::Starting() {}

void Application::RebuildMenus() {
  MenuBar& bar = data_->bar;
  // Without clearing first, a second rebuild would add the menus again.
  bar.Clear();
  const int count = GetMenuCount();
  for (int i = 0; i < count; ++i) {
    OSMenuHandle menu = GetMenu(i);
    menu.Install(0);
    bar.AddMenu(menu);
  }
  RedrawMenuBar();
  bar.RebuildAccelerators();
}

int Application::GetMenuCount() { return 0; }

OSMenuHandle Application::GetMenu(int) { return OSMenuHandle::None(); }

void Application::ActivationChanged(bool) {}

void Application::SetActive(bool active) {
  if (active != gActive) {
    // Updated before the callback, so IsActive() already gives the new state inside
    // ActivationChanged.
    gActive = active;
    ActivationChanged(active);
  }
}

Command Application::CommandForAccelerator(std::uint16_t identifier) const {
  const AccelTable* accelerators = data_->bar.Accelerators();
  if (!accelerators) {
    return Command{0, 0};
  }
  return accelerators->CommandFor(identifier).value_or(Command{0, 0});
}

HINSTANCE Application::GetInstance() const { return data_->instance; }

HICON Application::GetLargeIcon() const { return data_->largeIcon; }

HICON Application::GetSmallIcon() const { return data_->smallIcon; }

MenuBar& Application::GetMenuBar() { return data_->bar; }

Application* Application::Get() { return gApplication; }

bool Application::IsActive() { return gActive; }

const MSG& Application::LastMessage() { return gLastMessage; }

}  // namespace Grandel
