/*
 * Registers a window class whose procedure appends each message to the log constructed last, so a
 * test can check afterwards what its windows received. The procedure is a static function without
 * an object, so it finds its log through one global pointer, and only one log can record at a
 * time.
 */
#include "platform/gui/tests/MessageLog.h"

#include <algorithm>

namespace platform::gui::testing {
namespace {

MessageLog* gCurrent = nullptr;

}  // namespace

MessageLog::MessageLog(const char16_t* className, UINT classStyle) : className_(className) {
  gCurrent = this;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = classStyle;
  windowClass.lpfnWndProc = Procedure;
  windowClass.lpszClassName = className_.c_str();
  RegisterClassExW(&windowClass);
}

MessageLog::~MessageLog() {
  // Asks for the top window afresh each round, since destroying one also changes the list. The
  // loop takes top-level windows of other classes too.
  for (HWND top = GetTopWindow(nullptr); top; top = GetTopWindow(nullptr)) {
    DestroyWindow(top);
  }
  Pump();
  UnregisterClassW(className_.c_str(), nullptr);
  // Cleared last, so the messages of the teardown above still reach the log and its handler.
  gCurrent = nullptr;
}

HWND MessageLog::Create(DWORD style, RECT frame, HWND parent, HMENU menu) {
  return CreateWindowExW(0, className_.c_str(), u"Logged", style, frame.left, frame.top, frame.right - frame.left,
                         frame.bottom - frame.top, parent, menu, nullptr, nullptr);
}

std::vector<UINT> MessageLog::MessagesOf(HWND window) const {
  std::vector<UINT> result;
  for (const auto& logged : messages_) {
    if (logged.window == window) {
      result.push_back(logged.message);
    }
  }
  return result;
}

std::vector<LoggedMessage> MessageLog::Only(UINT message) const {
  std::vector<LoggedMessage> result;
  std::copy_if(messages_.begin(), messages_.end(), std::back_inserter(result),
               [message](const LoggedMessage& logged) { return logged.message == message; });
  return result;
}

void MessageLog::Pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT MessageLog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MessageLog* log = gCurrent;
  if (log == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // Recorded before the handler runs, so messages the handler itself sends stand after this one,
  // and answered messages are logged as well.
  log->messages_.push_back(LoggedMessage{window, message, wParam, lParam});
  if (log->handler) {
    if (auto answer = log->handler(window, message, wParam, lParam)) {
      return *answer;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace platform::gui::testing
