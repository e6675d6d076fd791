/*
 * Keeps accelerator tables in a process-wide map from handle to a copy of the caller's entries,
 * and turns matching key-down messages into WM_COMMAND. One mutex guards the map and the handle
 * counter. Translation releases it before sending the command, so the receiving window procedure
 * may itself create, copy or destroy tables.
 */
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gui/Input.h"
#include "platform/gui/Menus.h"
#include "platform/gui/Windows.h"

namespace {

std::mutex gTablesMutex;
// Allocated once and never deleted, so tables stay usable while other static objects are being
// destroyed.
std::map<HACCEL, std::vector<ACCEL>>& Tables() {
  static auto* tables = new std::map<HACCEL, std::vector<ACCEL>>;
  return *tables;
}
// Handles are plain numbers four apart (0x30010, 0x30014), looked up and never dereferenced, so a
// destroyed handle is simply not found.
std::uintptr_t gNextTable = 0x30010;

// The modifiers held when the key went down, from the bits the layer keeps
// in the key message (the keys may be up again by the time it is read).
BYTE ModifiersOf(const MSG& message) {
  BYTE modifiers = 0;
  if ((message.lParam & (LPARAM{1} << 25)) != 0) modifiers |= FSHIFT;
  if ((message.lParam & (LPARAM{1} << 26)) != 0) modifiers |= FCONTROL;
  if ((message.lParam & (LPARAM{1} << 29)) != 0) modifiers |= FALT;
  return modifiers;
}

}  // namespace

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
  if (entries == nullptr || count <= 0) {
    return nullptr;
  }
  std::lock_guard lock(gTablesMutex);
  HACCEL table = reinterpret_cast<HACCEL>(gNextTable);
  gNextTable += 4;
  Tables().emplace(table, std::vector<ACCEL>(entries, entries + count));
  return table;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  std::lock_guard lock(gTablesMutex);
  return Tables().erase(table) > 0 ? TRUE : FALSE;
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count) {
  std::lock_guard lock(gTablesMutex);
  auto found = Tables().find(table);
  if (found == Tables().end()) {
    return 0;
  }
  // A null buffer asks for the number of entries. Otherwise a short buffer gets the first ones:
  // five entries with a count of 3 copy three and return 3.
  if (entries == nullptr) {
    return static_cast<int>(found->second.size());
  }
  const int copied = std::min<int>(count, static_cast<int>(found->second.size()));
  std::copy_n(found->second.begin(), copied, entries);
  return copied;
}

int TranslateAcceleratorW(HWND window, HACCEL table, MSG* message) {
  if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) {
    return 0;
  }
  WORD command = 0;
  bool matched = false;
  {
    std::lock_guard lock(gTablesMutex);
    auto found = Tables().find(table);
    if (found == Tables().end()) {
      return 0;
    }
    const BYTE modifiers = ModifiersOf(*message);
    for (const ACCEL& entry : found->second) {
      // The modifiers must be equal, not merely included: an entry for Ctrl+S does not fire on
      // Ctrl+Shift+S. The first matching entry wins.
      if ((entry.fVirt & FVIRTKEY) != 0 && entry.key == message->wParam &&
          (entry.fVirt & (FSHIFT | FCONTROL | FALT)) == modifiers) {
        command = entry.cmd;
        matched = true;
        break;
      }
    }
  }
  if (!matched || !IsWindow(window)) {
    return 0;
  }
  // A high word of 1 marks the command as coming from an accelerator: command 40001 (0x9C41) is
  // sent as 0x19C41.
  SendMessageW(window, WM_COMMAND, (WPARAM{1} << 16) | command, 0);
  return 1;
}
