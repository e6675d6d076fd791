#pragma once
// The window classes of the framework share their settings: double clicks,
// a device context of their own, the arrow cursor and the application
// workspace colour.

#include <optional>

#include "platform/gui/WinUser.h"

namespace Grandel {

// Registers the class on its first call for that name; later calls do nothing.
// The application's instance and icons go with it when there is one.
void RegisterFrameworkClass(PCWSTR name, WNDPROC procedure);

// WM_COMMAND of the framework's windows: the accelerator's command through
// the command chain; nothing when no handler took it.
std::optional<LRESULT> DispatchAcceleratorCommand(WPARAM wParam);

}  // namespace Grandel
