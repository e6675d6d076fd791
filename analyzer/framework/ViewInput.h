#pragma once
// Input of a window's views: mouse presses to the topmost view under the
// pointer that takes them, drags and releases to the view that took the press,
// the wheel to the view under the pointer, motion to the views that track it,
// keys to the view with the key focus and then to the root; and the tooltip
// of each window.

#include <optional>

#include "analyzer/framework/Geometry.h"
#include "platform/gui/WinUser.h"

namespace Grandel {

class SubView;
class View;

// Modifier bits passed with every mouse and key event.
inline constexpr int kModifierControl = 0x1000;
inline constexpr int kModifierShift = 0x0200;
inline constexpr int kModifierAlt = 0x0800;

// The modifiers held now.
int CurrentModifiers();
// The key code a view receives for a virtual key; 0 for keys without one.
int SpecialKeyCode(WPARAM virtualKey);

// The view under the point (in the parent's coordinates of `view`), topmost
// first, that passes the test.
enum class HitTest { kToolTip, kFeature };
SubView* FindView(SubView& view, Point point, HitTest test, int feature = 0);

// The child window procedure's entries; nothing when a message is not input's.
void HandleMouse(SubView& root, UINT message, WPARAM wParam, LPARAM lParam);
bool HandleKey(SubView& root, UINT message, WPARAM wParam);
void HandleFocus(SubView& root, UINT message);
std::optional<LRESULT> HandleNotify(SubView& root, WPARAM wParam, LPARAM lParam);
void CreateToolTip(SubView& root);

void SetKeyFocus(SubView& view, bool focus);
void HideMouse(bool restore);

// Drops every reference to a view that is going away.
void ForgetView(SubView* view);

}  // namespace Grandel
