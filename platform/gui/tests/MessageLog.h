#pragma once
// A window class whose procedure writes down every message it gets, for the
// tests of the window layer.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/Windows.h"

namespace platform::gui::testing {

struct LoggedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class MessageLog {
 public:
  // Registers the class (once per name) whose windows log here.
  explicit MessageLog(const char16_t* className = u"LoggingWindow", UINT classStyle = 0);
  ~MessageLog();
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  HWND Create(DWORD style, RECT frame, HWND parent = nullptr, HMENU menu = nullptr);

  const std::vector<LoggedMessage>& Messages() const { return messages_; }
  std::vector<UINT> MessagesOf(HWND window) const;
  // The messages of that kind, in order.
  std::vector<LoggedMessage> Only(UINT message) const;
  void Clear() { messages_.clear(); }

  // Called for every message before it is logged; its answer (when set)
  // replaces the default procedure's.
  std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> handler;

  // Handles every queued message, as a message loop would.
  static void Pump();

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  std::u16string className_;
  std::vector<LoggedMessage> messages_;
};

}  // namespace platform::gui::testing
