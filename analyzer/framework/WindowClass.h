#pragma once
// The window classes of the framework share their settings: double clicks,
// a device context of their own, the arrow cursor and the application
// workspace colour.

#include "platform/gui/WinUser.h"

namespace Grandel {

// Registers the class on its first call for that name; later calls do nothing.
void RegisterFrameworkClass(PCWSTR name, WNDPROC procedure);

}  // namespace Grandel
