/*
 * Funnels narrow and wide message boxes into one UTF-8 path that logs the box, then answers with
 * what the presenter returns, or IDOK when none is set; a mutex guards the one process-wide
 * presenter.
 */
#include "platform/shell/MessageBox.h"

#include <mutex>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/debug/DebugOutput.h"

namespace {

std::mutex presenterMutex;
platform::shell::MessageBoxPresenter& Presenter() {
  static platform::shell::MessageBoxPresenter presenter;
  return presenter;
}

std::size_t WideLength(PCWSTR text) {
  std::size_t length = 0;
  while (text && text[length]) {
    ++length;
  }
  return length;
}

INT ShowMessageBox(std::string_view text, std::string_view title, UINT type) {
  OutputDebugStringA((std::string("MessageBox [").append(title) + "] " + std::string(text) + "\n").c_str());
  // Copied under the lock but called after it is released, so a presenter may itself show a box or
  // install another one without locking the mutex twice.
  platform::shell::MessageBoxPresenter presenter;
  {
    std::lock_guard lock(presenterMutex);
    presenter = Presenter();
  }
  return presenter ? presenter(text, title, type) : IDOK;
}

}  // namespace

INT MessageBoxA(HWND, PCSTR text, PCSTR title, UINT type) {
  return ShowMessageBox(text ? text : "", title ? title : "", type);
}

INT MessageBoxW(HWND, PCWSTR text, PCWSTR title, UINT type) {
  return ShowMessageBox(platform::Utf16ToUtf8({text, WideLength(text)}),
                        platform::Utf16ToUtf8({title, WideLength(title)}), type);
}

namespace platform::shell {

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  std::lock_guard lock(presenterMutex);
  // After the swap the parameter holds the replaced presenter.
  std::swap(Presenter(), presenter);
  return presenter;
}

}  // namespace platform::shell
