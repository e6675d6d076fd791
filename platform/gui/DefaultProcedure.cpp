/*
 * Gives the default answers to messages a window procedure does not handle: closing destroys the
 * window, erasing fills it with the class brush, a press on the menu row starts menu tracking, and
 * activation moves the focus. Other messages get zero.
 */
#include "platform/gui/Input.h"
#include "platform/gui/MenuRow.h"
#include "platform/gui/WindowTable.h"
#include "platform/gui/Windows.h"

namespace {

// The table's lock ends with this function, so it is not held while the caller measures and fills
// the client area.
HBRUSH ClassBackground(HWND handle) {
  auto& table = platform::gui::WindowTable::Instance();
  auto lock = table.Lock();
  platform::gui::Window* window = table.Find(handle);
  return window ? window->windowClass->background : nullptr;
}

}  // namespace

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      // Zero here would refuse the window's creation.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      // Nothing is drawn, but the pair validates the update region; without it WM_PAINT would keep
      // coming.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = ClassBackground(window);
      if (background == nullptr) {
        return 0;
      }
      RECT client{};
      GetClientRect(window, &client);
      return FillRect(reinterpret_cast<HDC>(wParam), &client, background);
    }
    case WM_NCLBUTTONDOWN:
      if (wParam == static_cast<WPARAM>(HTMENU)) {
        platform::gui::TrackMenuBar(window, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      }
      return 0;
    case WM_ACTIVATE:
      // Focus already in the window or one of its children stays there, so activation does not
      // take it from a child control.
      if (LOWORD(wParam) != WA_INACTIVE && GetFocus() != window && !IsChild(window, GetFocus())) {
        SetFocus(window);
      }
      return 0;
    default:
      return 0;
  }
}
