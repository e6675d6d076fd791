#pragma once
// The headless window system: windows drawn into memory, fixed displays, and
// input injected by tests as a user's would arrive, through the same routing
// as the display's events.

#include <cairo.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gui/WinUser.h"

namespace platform::gui {

// Empty when windows go to an X display, or the process chose to draw headless;
// else why there is no display, for a windowed program to say before it ends
// (it would otherwise draw where nobody sees it). Chooses the backend.
std::string WhyNoDisplay();

}  // namespace platform::gui

namespace platform::gui::headless {

// Makes this process headless; call before the first window.
void Use();

struct Display {
  std::string name;
  RECT bounds;
  bool primary;
};
// The displays EnumDisplayDevicesW reports; one 1920x1080 display by default.
void SetDisplays(std::vector<Display> displays);

// Input at screen points, as the pointer and keyboard would give it. Times
// count in milliseconds and decide double clicks.
void MovePointer(POINT screen);
void PressButton(POINT screen, int button);  // 1 left, 2 middle, 3 right
void ReleaseButton(POINT screen, int button);
void Click(POINT screen, int button = 1);
// Notches: positive away from the user.
void Wheel(POINT screen, int notches);
void PressKey(WORD virtualKey);
void ReleaseKey(WORD virtualKey);
void TypeKey(WORD virtualKey);
// As the desktop's close button would.
void RequestClose(HWND topLevel);

}  // namespace platform::gui::headless

namespace platform::gui {

// What a top-level window shows now, as an image (caller destroys); null for
// a window that is not a live top-level window.
cairo_surface_t* SnapshotWindow(HWND window);
// Writes it as PNG; false when there is no such window or the file fails.
bool SaveWindowPng(HWND window, const std::filesystem::path& path);

}  // namespace platform::gui
