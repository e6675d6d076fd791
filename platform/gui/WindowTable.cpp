#include "platform/gui/WindowDispatch.h"

namespace platform::gui {

// No window exists yet in this layer.
DWORD WindowThread(HWND) { return 0; }

LRESULT DispatchToWindow(const MSG&) { return 0; }

}  // namespace platform::gui
