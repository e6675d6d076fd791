#pragma once
// Footswitch key strokes: key texts such as "Ctrl:Shift:KeyS" become key codes
// (the virtual-key code in bits 24 to 31, modifier bits below), and a code
// becomes one stroke of key events.

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kKeyShift = 0x200;
inline constexpr std::uint32_t kKeyAlt = 0x800;
inline constexpr std::uint32_t kKeyCtrl = 0x1000;
inline constexpr std::uint32_t kKeyMeta = 0x100;

// The virtual-key code of a key name ("KeyA", "F12", "NumpadEnter"), exactly
// as written; 0 for an unknown name.
int KeyNameToVirtualKey(const std::string& name);

// True, with `code` set, when the text's last piece after ":" is a key name;
// modifiers are the words Shift, Alt, Ctrl and Meta anywhere in it.
bool ParseKeyStroke(const std::string& text, std::uint32_t& code);

// Presses the modifiers (Ctrl, Alt, Shift, then the Windows key for Meta),
// presses and releases the key, then releases the modifiers in the order they
// were pressed. Nothing for code 0.
void DoKeyStroke(std::uint32_t code);
