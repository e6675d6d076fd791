#pragma once
// Top-level windows on an X display. Each GUI thread has its own connection,
// whose events its message queue reads; a further connection answers the
// questions about displays and the pointer.

#include <memory>

#include "platform/gui/Backend.h"

namespace platform::gui {

class XlibBackend {
 public:
  // Null when no display can be opened.
  static std::unique_ptr<Backend> Open();
};

}  // namespace platform::gui
