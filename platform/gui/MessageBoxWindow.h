#pragma once
// The message box of programs with windows: a modal window drawn by the
// layer (text, warning icon, OK or OK and Cancel); its loop keeps timers and
// other windows running until a button, Enter, Escape or closing answers.

#include <string_view>

#include "platform/base/WindowsTypes.h"

namespace platform::gui {

// Makes MessageBoxW show this box (the shell's presenter) from now on.
void InstallMessageBoxPresenter();

INT ShowModalMessageBox(std::string_view text, std::string_view title, UINT type);

}  // namespace platform::gui
