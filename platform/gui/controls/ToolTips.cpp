/*
 * Implements a tooltip window class whose windows each serve a single tool. The owner relays its
 * mouse messages; a move to a new point restarts a 500 ms timer, and when that expires the control
 * asks the owner for text, measures it and appears below the pointer. A relayed button press or
 * deactivation hides it and cancels a pending timer. State is kept per window in a map, from
 * WM_NCCREATE to WM_NCDESTROY. InitCommonControlsEx must be called first, as it starts GDI+ and
 * registers the class.
 */
#include "platform/gui/controls/ToolTips.h"

#include <map>
#include <memory>

#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/controls/SystemColors.h"
#include "platform/gui/gdiplus/GdiPlus.h"

namespace {

using namespace Gdiplus;

constexpr UINT_PTR kRestTimer = 1;
constexpr UINT kRestMilliseconds = 500;
// Below the pointer's hot spot, clear of a standard pointer.
constexpr int kBelowPointer = 20;
constexpr REAL kTextPixels = 12;
constexpr REAL kPadding = 3;

struct ToolTipControl {
  TOOLINFOW tool{};
  bool hasTool = false;
  bool active = true;
  bool shown = false;
  // Compared with each relayed move, so that only a real change of position restarts the timer.
  POINT lastPoint{-1, -1};
  // Zero or less means no limit, in which case text breaks only at its own line ends.
  LPARAM maxWidth = -1;
  std::u16string text;
};

// GUI thread only, as the controls' windows are.
std::map<HWND, std::unique_ptr<ToolTipControl>>& Controls() {
  static std::map<HWND, std::unique_ptr<ToolTipControl>> controls;
  return controls;
}

ToolTipControl* Find(HWND window) {
  auto found = Controls().find(window);
  return found == Controls().end() ? nullptr : found->second.get();
}

// The font the tips are written in, made once.
GpFont* TipFont() {
  // Shared by measuring and painting so that both agree on the text's size. It is never deleted;
  // the family is needed only while the font is made.
  static GpFont* const font = [] {
    GpFontFamily* family = nullptr;
    GdipGetGenericFontFamilySansSerif(&family);
    GpFont* made = nullptr;
    GdipCreateFont(family, kTextPixels, FontStyleRegular, UnitPixel, &made);
    GdipDeleteFontFamily(family);
    return made;
  }();
  return font;
}

RectF TextArea(const ToolTipControl& control, GpGraphics* graphics) {
  // A layout width or height of 0 leaves that direction unbounded for GDI+.
  const RectF layout{0, 0, control.maxWidth > 0 ? static_cast<REAL>(control.maxWidth) : 0, 0};
  RectF box{};
  GdipMeasureString(graphics, control.text.c_str(), -1, TipFont(), &layout, nullptr, &box, nullptr, nullptr);
  return box;
}

void Hide(HWND window, ToolTipControl& control) {
  // Runs even when nothing is shown, so a tip still waiting for its timer is cancelled as well.
  KillTimer(window, kRestTimer);
  if (!control.shown) return;
  control.shown = false;
  control.text.clear();
  ShowWindow(window, SW_HIDE);
}

// Asks the owner for the text, keeps a copy at once (the owner's buffer may
// change) and shows it below the pointer.
void Show(HWND window, ToolTipControl& control) {
  NMTTDISPINFOW info{};
  info.hdr = {window, control.tool.uId, TTN_GETDISPINFOW};
  // The owner may fill the built-in buffer or point lpszText at its own string.
  info.lpszText = info.szText;
  SendMessageW(control.tool.hwnd, WM_NOTIFY, control.tool.uId, reinterpret_cast<LPARAM>(&info));
  // The callback value is a marker and not a real pointer, so it must be ruled out before the
  // first character is read. An empty answer shows nothing.
  if (info.lpszText == nullptr || info.lpszText == LPSTR_TEXTCALLBACKW || info.lpszText[0] == 0) return;
  control.text = info.lpszText;

  GpBitmap* scratch = nullptr;
  GpGraphics* measuring = nullptr;
  // Measuring needs a graphics object, and no paint is in progress here, so a one-pixel bitmap
  // supplies it.
  GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppRGB, nullptr, &scratch);
  GdipGetImageGraphicsContext(scratch, &measuring);
  const RectF area = TextArea(control, measuring);
  GdipDeleteGraphics(measuring);
  GdipDisposeImage(scratch);

  POINT pointer{};
  GetCursorPos(&pointer);
  // Padding goes on both sides, and the extra 1 makes up for the fraction cut by the cast: a
  // measured 80.4 gives 80.4 + 6 + 1 = 87.4, so 87 pixels.
  const int width = static_cast<int>(area.Width + 2 * kPadding + 1);
  const int height = static_cast<int>(area.Height + 2 * kPadding + 1);
  control.shown = true;
  SetWindowPos(window, HWND_TOPMOST, pointer.x, pointer.y + kBelowPointer, width, height,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(window, nullptr, FALSE);
}

void Relay(HWND window, ToolTipControl& control, const MSG& message) {
  switch (message.message) {
    case WM_MOUSEMOVE:
      // Mouse moves can be reported again without any movement. Restarting the timer for them
      // would keep postponing the tip, and after a click would bring it back under a resting
      // pointer.
      if (message.pt.x == control.lastPoint.x && message.pt.y == control.lastPoint.y) return;
      control.lastPoint = message.pt;
      if (control.active && !control.shown) SetTimer(window, kRestTimer, kRestMilliseconds, nullptr);
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      Hide(window, control);
      return;
    default:
      return;
  }
}

void Paint(HWND window, const ToolTipControl& control) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  GpGraphics* graphics = nullptr;
  if (dc != nullptr && GdipCreateFromHDC(dc, &graphics) == Ok) {
    RECT client{};
    GetClientRect(window, &client);
    GdipSetPageUnit(graphics, UnitPixel);
    GdipSetPixelOffsetMode(graphics, PixelOffsetModeHalf);
    GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    GpSolidFill* brush = nullptr;
    const COLORREF back = GetSysColor(COLOR_INFOBK);
    // COLORREF holds blue in the high byte and red in the low one, GDI+ the reverse, so the two
    // are swapped and full alpha is added: 0x00E1FFFF becomes 0xFFFFFFE1.
    GdipCreateSolidFill(0xFF000000u | ((back & 0xFF) << 16) | (back & 0xFF00) | ((back >> 16) & 0xFF), &brush);
    GdipFillRectangle(graphics, brush, 0, 0, static_cast<REAL>(client.right), static_cast<REAL>(client.bottom));
    GdipDeleteBrush(brush);
    GpPen* border = nullptr;
    GdipCreatePen1(0xFF767676, 1, UnitPixel, &border);
    GpPath* frame = nullptr;
    GdipCreatePath(FillModeWinding, &frame);
    // Lines are centred on their path, so the half-pixel inset places the border exactly on the
    // outermost pixels. In a client 87 wide it runs from 0.5 to 86.5.
    GdipAddPathRectangle(frame, 0.5f, 0.5f, static_cast<REAL>(client.right) - 1, static_cast<REAL>(client.bottom) - 1);
    GdipDrawPath(graphics, border, frame);
    GdipDeletePath(frame);
    GdipDeletePen(border);
    GpSolidFill* ink = nullptr;
    GdipCreateSolidFill(0xFF000000, &ink);
    // Must use the same width limit as TextArea, or lines would break differently from the size
    // measured.
    const RectF layout{kPadding, kPadding, control.maxWidth > 0 ? static_cast<REAL>(control.maxWidth) : 0, 0};
    GdipDrawString(graphics, control.text.c_str(), -1, TipFont(), &layout, nullptr, ink);
    GdipDeleteBrush(ink);
    GdipDeleteGraphics(graphics);
  }
  EndPaint(window, &paint);
}

LRESULT ToolTipProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The message still goes on to DefWindowProcW, whose result lets creation continue. Messages
  // that arrive before this one have no record and get default handling.
  if (message == WM_NCCREATE) Controls()[window] = std::make_unique<ToolTipControl>();
  ToolTipControl* control = Find(window);
  if (control == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY:
      // Frees the record, so control must not be used after this.
      Controls().erase(window);
      return 0;
    case TTM_ADDTOOLW:
      if (lParam == 0) return FALSE;
      // Replaces an earlier tool. The structure is copied, but pointers inside it still refer to
      // the caller's memory.
      control->tool = *reinterpret_cast<const TOOLINFOW*>(lParam);
      control->hasTool = true;
      return TRUE;
    case TTM_ACTIVATE: {
      const bool wasActive = control->active;
      control->active = wParam != 0;
      if (!control->active) {
        Hide(window, *control);
      } else if (!wasActive && control->hasTool) {
        // The pointer may rest from here on without moving again.
        SetTimer(window, kRestTimer, kRestMilliseconds, nullptr);
      }
      return 0;
    }
    case TTM_SETMAXTIPWIDTH: {
      const LPARAM previous = control->maxWidth;
      control->maxWidth = lParam;
      return previous;
    }
    case TTM_RELAYEVENT:
      if (lParam != 0) Relay(window, *control, *reinterpret_cast<const MSG*>(lParam));
      return 0;
    case WM_TIMER:
      if (wParam != kRestTimer) break;
      // Window timers repeat, so it is stopped to make each rest show at most one tip.
      KillTimer(window, kRestTimer);
      if (control->active && control->hasTool && !control->shown) Show(window, *control);
      return 0;
    case WM_PAINT:
      Paint(window, *control);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased, since Paint fills the whole client area; this avoids
      // flicker.
      return 1;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
  if (controls == nullptr || controls->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  // Runs once, on the first valid call; later calls return that same result, even if registration
  // failed.
  static const bool registered = [] {
    // The tips are drawn with GDI+ for as long as the process runs.
    ULONG_PTR token = 0;
    const GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ToolTipProcedure;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = TOOLTIPS_CLASSW;
    return RegisterClassExW(&windowClass) != 0;
  }();
  return registered ? TRUE : FALSE;
}

namespace platform::gui {

// Returns a copy. An unknown window and a hidden tip both give an empty string.
std::u16string ShownToolTipText(HWND toolTip) {
  const ToolTipControl* control = Find(toolTip);
  return control != nullptr && control->shown ? control->text : std::u16string();
}

}  // namespace platform::gui
