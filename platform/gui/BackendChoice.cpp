/*
 * Chooses the window system once and hands out the same backend from then on. The choice happens
 * in whichever call needs it first, from the headless flag and the environment as they are at that
 * moment. One mutex guards the flags and the choice.
 */
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/gui/Backend.h"
#include "platform/gui/Headless.h"
#include "platform/gui/HeadlessBackend.h"
#include "platform/gui/XlibBackend.h"

namespace platform::gui {
namespace {

std::mutex gChoiceMutex;
bool gHeadlessChosen = false;
// Set when a display was wanted and none could be opened.
bool gDisplayMissing = false;

// Call with gChoiceMutex held, since the initializer reads and writes the flags. The backend is
// never deleted, so references to it outlast the lock.
Backend* Chosen() {
  static Backend* backend = [] {
    const char* forced = std::getenv("TESSARO_GUI_BACKEND");
    const bool headless = gHeadlessChosen || (forced && std::string_view(forced) == "headless");
    std::unique_ptr<Backend> display = headless ? nullptr : XlibBackend::Open();
    gDisplayMissing = !headless && !display;
    return display ? display.release() : static_cast<Backend*>(new HeadlessBackend);
  }();
  return backend;
}

}  // namespace

Backend& CurrentBackend() {
  std::lock_guard lock(gChoiceMutex);
  return *Chosen();
}

// CurrentBackend takes the mutex itself, and it is not recursive, so this must not be called with
// it held.
bool IsHeadless() { return dynamic_cast<HeadlessBackend*>(&CurrentBackend()) != nullptr; }

std::string WhyNoDisplay() {
  std::lock_guard lock(gChoiceMutex);
  // gDisplayMissing gets its value while choosing, so the choice has to be made before it is read.
  Chosen();
  if (!gDisplayMissing) return "";
  const char* display = std::getenv("DISPLAY");
  return display && *display ? "the X display " + std::string(display) + " cannot be opened"
                             : "there is no X display (DISPLAY is not set)";
}

}  // namespace platform::gui

namespace platform::gui::headless {

void Use() {
  std::lock_guard lock(gChoiceMutex);
  // Read only while choosing; once a backend exists, setting this changes nothing.
  gHeadlessChosen = true;
}

}  // namespace platform::gui::headless
