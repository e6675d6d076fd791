/*
 * Translates between Windows virtual-key codes and X keysyms in both directions. Letters, digits,
 * keypad digits and function keys form unbroken runs on both sides, so they are converted by
 * offset; the remaining keys go through one shared table, scanned from the top. Neither function
 * keeps state.
 */
#include "platform/input/KeySyms.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace platform::input {
namespace {

// Order matters. A code listed twice, such as 0x10, yields its first entry, XK_Shift_L; the later
// XK_Shift_R row only serves the way back to 0x10. A second symbol for a code therefore belongs
// below the preferred one.
constexpr std::array<std::pair<WORD, unsigned long>, 36> kNamedKeys{{
    {0x08, XK_BackSpace},    {0x09, XK_Tab},       {0x0D, XK_Return},    {0x10, XK_Shift_L},    {0x11, XK_Control_L},
    {0x12, XK_Alt_L},        {0x1B, XK_Escape},    {0x20, XK_space},     {0x21, XK_Prior},      {0x22, XK_Next},
    {0x23, XK_End},          {0x24, XK_Home},      {0x25, XK_Left},      {0x26, XK_Up},         {0x27, XK_Right},
    {0x28, XK_Down},         {0x2E, XK_Delete},    {0x5B, XK_Super_L},   {106, XK_KP_Multiply}, {107, XK_KP_Add},
    {109, XK_KP_Subtract},   {110, XK_KP_Decimal}, {111, XK_KP_Divide},  {0xBB, XK_equal},      {0xBC, XK_comma},
    {0xBD, XK_minus},        {0xBE, XK_period},    {0x10, XK_Shift_R},   {0x11, XK_Control_R},  {0x12, XK_Alt_R},
    {0x0D, XK_KP_Enter},     {0x2D, XK_Insert},    {0xBA, XK_semicolon}, {0xBF, XK_slash},      {0xDB, XK_bracketleft},
    {0xDD, XK_bracketright},
}};

}  // namespace

unsigned long KeySymForVirtualKey(WORD vk) {
  if (vk >= 'A' && vk <= 'Z') {
    return XK_a + (vk - 'A');
  }
  if (vk >= '0' && vk <= '9') {
    return XK_0 + (vk - '0');
  }
  if (vk >= 96 && vk <= 105) {
    return XK_KP_0 + (vk - 96);
  }
  // Function keys F1 to F20: 115 gives XK_F1 + 3, which is XK_F4.
  if (vk >= 112 && vk <= 131) {
    return XK_F1 + (vk - 112);
  }
  for (const auto& [key, symbol] : kNamedKeys) {
    if (key == vk) {
      return symbol;
    }
  }
  return 0;
}

WORD VirtualKeyForKeySym(unsigned long symbol) {
  if (symbol >= XK_a && symbol <= XK_z) {
    return static_cast<WORD>('A' + (symbol - XK_a));
  }
  // Capitals share the letter's code, so XK_A becomes 'A' and converts back as XK_a.
  if (symbol >= XK_A && symbol <= XK_Z) {
    return static_cast<WORD>('A' + (symbol - XK_A));
  }
  if (symbol >= XK_0 && symbol <= XK_9) {
    return static_cast<WORD>('0' + (symbol - XK_0));
  }
  if (symbol >= XK_KP_0 && symbol <= XK_KP_9) {
    return static_cast<WORD>(96 + (symbol - XK_KP_0));
  }
  if (symbol >= XK_F1 && symbol <= XK_F20) {
    return static_cast<WORD>(112 + (symbol - XK_F1));
  }
  for (const auto& [key, named] : kNamedKeys) {
    if (named == symbol) {
      return key;
    }
  }
  return 0;
}

}  // namespace platform::input
