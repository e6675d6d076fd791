/*
 * Shows a topmost warning box and passes on its answer, refusing a second box while one is open.
 */
#include "analyzer/framework/Warning.h"

#include "platform/shell/MessageBox.h"

namespace Grandel {
namespace {

constexpr int kAlreadyShowing = 2;
bool showing = false;

class ShowingFlag {
 public:
  ShowingFlag() { showing = true; }
  ~ShowingFlag() { showing = false; }
  ShowingFlag(const ShowingFlag&) = delete;
  ShowingFlag& operator=(const ShowingFlag&) = delete;
};

}  // namespace

int ShowWarning(const UString& text, const UString& caption) {
  if (showing) {
    return kAlreadyShowing;
  }
  // Set before the call because MessageBoxW runs a message loop, which can lead back here.
  ShowingFlag flag;
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_TOPMOST | MB_SETFOREGROUND | MB_ICONWARNING);
}

}  // namespace Grandel
