/*
 * Shows a modal message box as a window of its own and returns the button that answered it.
 * ShowModalMessageBox measures the text, lays out the buttons, creates the window and runs a
 * message loop until the answer in a Box on its stack is no longer 0. The window procedure reaches
 * that Box through the window's user data and merely records the answer; the loop's owner destroys
 * the window. Painting repeats the measurements of the layout, so the two must be changed
 * together.
 */
#include "platform/gui/MessageBoxWindow.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/gui/Backend.h"
#include "platform/gui/DeviceContext.h"
#include "platform/gui/Input.h"
#include "platform/gui/TextLine.h"
#include "platform/gui/Windows.h"
#include "platform/shell/MessageBox.h"
#include "platform/win32/WideString.h"

namespace platform::gui {
namespace {

constexpr char16_t kBoxClass[] = u"#32770";
constexpr int kMargin = 16;
constexpr int kIconSize = 32;
constexpr int kTextWidth = 340;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 10;

// One open box; its window procedure finds it through the window's user data.
struct Box {
  std::u16string text;
  UINT type;
  // 0 means still open; the loop runs until this changes.
  int answer = 0;
  RECT okButton{};
  RECT cancelButton{};
  // The low four bits select the buttons. Values other than MB_OKCANCEL leave a single OK.
  bool HasCancel() const { return (type & 0xF) == MB_OKCANCEL; }
};

Box* BoxOf(HWND window) { return reinterpret_cast<Box*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

bool Inside(const RECT& rect, LPARAM point) {
  const int x = GET_X_LPARAM(point);
  const int y = GET_Y_LPARAM(point);
  // Right and bottom edges are exclusive, matching the filled area of the button.
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

void DrawButton(cairo_t* cairo, const RECT& rect, const char16_t* label, bool isDefault) {
  cairo_set_source_rgb(cairo, 0.93, 0.93, 0.93);
  cairo_rectangle(cairo, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_fill(cairo);
  cairo_set_line_width(cairo, isDefault ? 2 : 1);
  cairo_set_source_rgb(cairo, isDefault ? 0.23 : 0.6, isDefault ? 0.43 : 0.6, isDefault ? 0.8 : 0.6);
  // The half-pixel inset centers a line of width 1 on whole pixels, which keeps it sharp: a button
  // 80 wide is outlined from 0.5 to 79.5.
  cairo_rectangle(cairo, rect.left + 0.5, rect.top + 0.5, rect.right - rect.left - 1, rect.bottom - rect.top - 1);
  cairo_stroke(cairo);
  TextLine line(label);
  cairo_set_source_rgb(cairo, 0.1, 0.1, 0.1);
  line.Draw(cairo, rect.left + (rect.right - rect.left - line.Width()) / 2.0, rect.top, rect.bottom - rect.top);
}

void DrawWarningIcon(cairo_t* cairo) {
  const double x = kMargin;
  const double y = kMargin;
  cairo_move_to(cairo, x + kIconSize / 2.0, y + 2);
  cairo_line_to(cairo, x + kIconSize, y + kIconSize - 2);
  cairo_line_to(cairo, x, y + kIconSize - 2);
  cairo_close_path(cairo);
  cairo_set_source_rgb(cairo, 0.98, 0.78, 0.1);
  cairo_fill(cairo);
  cairo_set_source_rgb(cairo, 0.1, 0.1, 0.1);
  // The fill above cleared the triangle's path, so the next one covers just the two bars of the
  // exclamation mark.
  cairo_rectangle(cairo, x + kIconSize / 2.0 - 1.5, y + 11, 3, 10);
  cairo_rectangle(cairo, x + kIconSize / 2.0 - 1.5, y + 24, 3, 3);
  cairo_fill(cairo);
}

void Paint(HWND window, Box& box) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  cairo_t* cairo = CairoOfDC(dc);
  cairo_set_source_rgb(cairo, 0.98, 0.98, 0.98);
  cairo_paint(cairo);
  const bool icon = (box.type & 0xF0) == MB_ICONWARNING;
  if (icon) {
    DrawWarningIcon(cairo);
  }
  TextLine text(box.text, kTextWidth);
  cairo_set_source_rgb(cairo, 0.1, 0.1, 0.1);
  // The left offset, wrap width and minimum height equal those used for sizing the window;
  // otherwise the text could run into the buttons or past the edge.
  text.Draw(cairo, kMargin + (icon ? kIconSize + kMargin : 0), kMargin, std::max(kIconSize, text.Height()));
  DrawButton(cairo, box.okButton, u"OK", true);
  if (box.HasCancel()) {
    DrawButton(cairo, box.cancelButton, u"Cancel", false);
  }
  EndPaint(window, &paint);
}

LRESULT BoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Box* box = BoxOf(window);
  // True for messages that arrive while the window is being created, before the Box is attached,
  // and while it is destroyed, after it is detached.
  if (!box) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  switch (message) {
    case WM_PAINT:
      Paint(window, *box);
      return 0;
    case WM_LBUTTONUP:
      if (Inside(box->okButton, lParam)) {
        box->answer = IDOK;
      } else if (box->HasCancel() && Inside(box->cancelButton, lParam)) {
        box->answer = IDCANCEL;
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_SPACE) {
        box->answer = IDOK;
      } else if (wParam == VK_ESCAPE) {
        // A box without Cancel cannot be refused, so Escape and closing count as OK.
        box->answer = box->HasCancel() ? IDCANCEL : IDOK;
      }
      return 0;
    case WM_CLOSE:
      box->answer = box->HasCancel() ? IDCANCEL : IDOK;
      // Returning without the default handling keeps the window alive; it is destroyed after the
      // loop has seen the answer.
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

INT ShowModalMessageBox(std::string_view text, std::string_view title, UINT type) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW boxClass{};
    boxClass.cbSize = sizeof(boxClass);
    boxClass.lpfnWndProc = BoxProcedure;
    boxClass.lpszClassName = kBoxClass;
    RegisterClassExW(&boxClass);
  });
  Box box{win32::Utf8ToWide(text), type};
  const bool icon = (type & 0xF0) == MB_ICONWARNING;
  const TextLine measured(box.text, kTextWidth);
  const int textLeft = kMargin + (icon ? kIconSize + kMargin : 0);
  // A text 100 wide with an icon starts at 64 and is widened to 200, giving 64 + 200 + 16 = 280.
  // The second operand, 208, keeps room for two buttons.
  const int width = std::max(textLeft + std::max(measured.Width(), 200) + kMargin, 2 * kButtonWidth + 3 * kMargin);
  const int buttonsTop = kMargin + std::max(kIconSize, measured.Height()) + kMargin;
  const int height = buttonsTop + kButtonHeight + kMargin;
  const int buttons = box.HasCancel() ? 2 : 1;
  // Right-aligned: at width 280 with two buttons, OK starts at 280 - 16 - 160 - 10 = 94 and Cancel
  // at 184, ending 16 before the edge. With OK alone the Cancel rectangle falls outside the box,
  // but it is neither drawn nor tested.
  int buttonLeft = width - kMargin - buttons * kButtonWidth - (buttons - 1) * kButtonGap;
  box.okButton = RECT{buttonLeft, buttonsTop, buttonLeft + kButtonWidth, buttonsTop + kButtonHeight};
  buttonLeft += kButtonWidth + kButtonGap;
  box.cancelButton = RECT{buttonLeft, buttonsTop, buttonLeft + kButtonWidth, buttonsTop + kButtonHeight};

  const auto monitors = CurrentBackend().Monitors();
  const RECT screen = monitors.empty() ? RECT{0, 0, 1024, 768} : monitors.front().bounds;
  const int x = screen.left + (screen.right - screen.left - width) / 2;
  // A third of the free height goes above the box, so it sits higher than the middle.
  const int y = screen.top + (screen.bottom - screen.top - height) / 3;
  const std::u16string caption = win32::Utf8ToWide(title);
  HWND previous = GetActiveWindow();
  HWND window = CreateWindowExW(WS_EX_TOPMOST, kBoxClass, caption.c_str(), WS_CAPTION | WS_SYSMENU, x, y, width, height,
                                nullptr, nullptr, nullptr, nullptr);
  // Must come before the window is shown, or the first paint would find no Box.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&box));
  ShowWindow(window, SW_SHOW);
  MSG message{};
  while (box.answer == 0) {
    if (!GetMessageW(&message, nullptr, 0, 0)) {
      // The program is quitting: the box goes, and the quit stays for the outer loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      box.answer = box.HasCancel() ? IDCANCEL : IDOK;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Detached before the window is destroyed, since the Box lives in this stack frame.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  // Messages handled during the loop may have destroyed the previously active window.
  if (previous && IsWindow(previous)) {
    SetActiveWindow(previous);
  }
  return box.answer;
}

void InstallMessageBoxPresenter() { platform::shell::SetMessageBoxPresenter(ShowModalMessageBox); }

}  // namespace platform::gui
