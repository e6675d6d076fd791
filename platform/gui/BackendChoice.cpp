#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/gui/Backend.h"
#include "platform/gui/Headless.h"
#include "platform/gui/HeadlessBackend.h"
#include "platform/gui/XlibBackend.h"

namespace platform::gui {
namespace {

std::mutex gChoiceMutex;
bool gHeadlessChosen = false;

Backend* Chosen() {
  static Backend* backend = [] {
    const char* forced = std::getenv("TESSARO_GUI_BACKEND");
    const bool headless = gHeadlessChosen || (forced && std::string_view(forced) == "headless");
    std::unique_ptr<Backend> display = headless ? nullptr : XlibBackend::Open();
    return display ? display.release() : static_cast<Backend*>(new HeadlessBackend);
  }();
  return backend;
}

}  // namespace

Backend& CurrentBackend() {
  std::lock_guard lock(gChoiceMutex);
  return *Chosen();
}

bool IsHeadless() { return dynamic_cast<HeadlessBackend*>(&CurrentBackend()) != nullptr; }

}  // namespace platform::gui

namespace platform::gui::headless {

void Use() {
  std::lock_guard lock(gChoiceMutex);
  gHeadlessChosen = true;
}

}  // namespace platform::gui::headless
