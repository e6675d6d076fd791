/*
 * Packs a key text into one integer and later plays that integer as keyboard input. Parsing looks
 * up the last piece of the text in a name table, puts the virtual-key code in the top byte and ORs
 * in the modifier bits; DoKeyStroke takes the same layout apart and hands SendInput one event per
 * call. The layout is all the two halves share, so a change to it must be made in both.
 */
#include "AVBAudioService/KeyStroke.h"

#include <map>

#include "DriverCommon/Log/Log.h"
#include "platform/input/SendInput.h"

namespace {

using KeyNameTable = std::map<std::string, int>;

KeyNameTable MakeKeyNameTable() {
  KeyNameTable table = {
      {"Tab", 9},          {"Enter", 13},        {"Space", 32},       {"ArrowLeft", 37},
      {"ArrowUp", 38},     {"ArrowRight", 39},   {"ArrowDown", 40},   {"NumpadMultiply", 106},
      {"NumpadAdd", 107},  {"NumpadSubtract", 109}, {"NumpadDecimal", 110}, {"NumpadDivide", 111},
      {"NumpadEnter", 13}, {"Comma", 188},       {"Minus", 189},      {"Period", 190},
  };
  // Digit7 becomes 48 + 7 = 55 and Numpad7 becomes 96 + 7 = 103, so the two rows stay distinct
  // keys.
  for (int i = 0; i < 10; ++i) {
    const char digit = static_cast<char>('0' + i);
    table[std::string("Digit").append(1, digit)] = 48 + i;
    table[std::string("Numpad").append(1, digit)] = 96 + i;
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    table[std::string("Key").append(1, letter)] = letter;
  }
  // F1 is 112 and F20 is 131; higher function keys are unknown names.
  for (int i = 1; i <= 20; ++i) {
    table[std::string("F").append(std::to_string(i))] = 111 + i;
  }
  return table;
}

const KeyNameTable& Keys() {
  // Built on the first lookup and only read afterwards.
  static const KeyNameTable table = MakeKeyNameTable();
  return table;
}

constexpr int kVirtualKeyShift = 0x10;
constexpr int kVirtualKeyControl = 0x11;
constexpr int kVirtualKeyAlt = 0x12;
constexpr int kVirtualKeyWindows = 0x5B;

void SendKey(int virtualKey, bool release) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = static_cast<WORD>(virtualKey);
  input.ki.wScan = static_cast<WORD>(virtualKey);
  input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
  // A zero result means the event was not inserted. It is only logged, so the rest of the stroke,
  // releases included, is still attempted.
  if (SendInput(1, &input, sizeof input) == 0) {
    TESSARO_LOG(kLogInfo, "DoKeyStroke call to SendInput was blocked!\n");
  }
}

}  // namespace

int KeyNameToVirtualKey(const std::string& name) {
  const auto found = Keys().find(name);
  // Zero can stand for an unknown name because no table entry has that value.
  return found == Keys().end() ? 0 : found->second;
}

bool ParseKeyStroke(const std::string& text, std::uint32_t& code) {
  if (text.empty()) {
    return false;
  }
  const std::size_t colon = text.rfind(':');
  // Without a colon the whole text is the key name; a text ending in a colon leaves an empty name,
  // which fails.
  const int virtualKey = KeyNameToVirtualKey(colon == std::string::npos ? text : text.substr(colon + 1));
  if (virtualKey == 0) {
    return false;
  }
  // For "Ctrl:Shift:KeyS", S is 0x53, so the result grows from 0x53000000 to 0x53001200.
  std::uint32_t result = static_cast<std::uint32_t>(virtualKey) << 24;
  const struct {
    const char* word;
    std::uint32_t bit;
  } modifiers[] = {{"Shift", kKeyShift}, {"Alt", kKeyAlt}, {"Ctrl", kKeyCtrl}, {"Meta", kKeyMeta}};
  for (const auto& modifier : modifiers) {
    if (text.find(modifier.word) != std::string::npos) {
      result |= modifier.bit;
    }
  }
  // Written only on success; a failed parse leaves the caller's value as it was.
  code = result;
  return true;
}

void DoKeyStroke(std::uint32_t code) {
  if (code == 0) {
    return;
  }
  const struct {
    std::uint32_t bit;
    int virtualKey;
  } modifiers[] = {
      {kKeyCtrl, kVirtualKeyControl}, {kKeyAlt, kVirtualKeyAlt}, {kKeyShift, kVirtualKeyShift}, {kKeyMeta, kVirtualKeyWindows}};
  for (const auto& modifier : modifiers) {
    if ((code & modifier.bit) != 0) {
      SendKey(modifier.virtualKey, false);
    }
  }
  SendKey(static_cast<int>(code >> 24), false);
  SendKey(static_cast<int>(code >> 24), true);
  for (const auto& modifier : modifiers) {
    if ((code & modifier.bit) != 0) {
      SendKey(modifier.virtualKey, true);
    }
  }
}
