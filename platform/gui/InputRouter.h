#pragma once
// Turns pointer and key events of a window system (or injected by a test)
// into the messages of the windows they reach: hit-testing, capture, double
// clicks, mouse-leave tracking, key state and activation by click.

#include "platform/gui/WinUser.h"

namespace platform::gui::input {

void PointerMoved(POINT screen, DWORD time);
void ButtonChanged(POINT screen, int button, bool down, DWORD time);
void WheelTurned(POINT screen, int delta, DWORD time);
// `screen`: where the pointer was at the key's event, which the message
// carries; asking the window system again would cost a round trip per key.
void KeyChanged(WORD virtualKey, bool down, POINT screen, DWORD time);
// The modifier keys as the window system reports them with an event; a
// press of theirs that went to another window is caught up this way.
void ModifiersHeld(bool shift, bool control, bool alt);
void CloseRequested(HWND topLevel);
// The desktop moved its keyboard focus away from every window of ours.
void ApplicationDeactivated();

// The character a key message types with the shift state it was pressed
// with; 0 for none.
WCHAR CharacterOfKey(WORD virtualKey, LPARAM keyData);
// Forgets a window that is going away (capture, tracking, double clicks).
void ForgetWindow(HWND window);

}  // namespace platform::gui::input
