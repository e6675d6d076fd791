/*
 * Answers questions about displays and system metrics from the backend's monitor list, fetched
 * anew on each call that needs it. A device name is made from a monitor's position in that list,
 * so a name from EnumDisplayDevicesW finds the same monitor in EnumDisplaySettingsW while the list
 * is unchanged.
 */
#include <algorithm>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/gui/Backend.h"
#include "platform/gui/Windows.h"

namespace {

// The array's size is deduced and one unit is kept for the terminator: in a field of 32, a name of
// 40 units is cut to 31.
template <std::size_t N>
void CopyName(WCHAR (&target)[N], const std::u16string& name) {
  const std::size_t count = std::min(name.size(), N - 1);
  std::copy_n(name.begin(), count, target);
  target[count] = 0;
}

// Indexes count from 0 and names from 1, so index 0 gives \\.\DISPLAY1. The text is plain ASCII,
// so widening each char is enough.
std::u16string DeviceName(std::size_t index) {
  const std::string name = "\\\\.\\DISPLAY" + std::to_string(index + 1);
  return std::u16string(name.begin(), name.end());
}

// Relies on the backend listing the primary monitor first. Without monitors the rectangle is empty
// and both screen metrics become 0.
RECT PrimaryMonitor() {
  const auto monitors = platform::gui::CurrentBackend().Monitors();
  return monitors.empty() ? RECT{0, 0, 0, 0} : monitors.front().bounds;
}

}  // namespace

BOOL EnumDisplayDevicesW(PCWSTR device, DWORD index, DISPLAY_DEVICEW* displayDevice, DWORD) {
  const auto monitors = platform::gui::CurrentBackend().Monitors();
  // Callers count the index up from 0 until this FALSE ends the enumeration. A named device is
  // refused: only the top-level list is answered.
  if (device != nullptr || displayDevice == nullptr || index >= monitors.size()) {
    return FALSE;
  }
  *displayDevice = DISPLAY_DEVICEW{};
  displayDevice->cb = sizeof(DISPLAY_DEVICEW);
  CopyName(displayDevice->DeviceName, DeviceName(index));
  CopyName(displayDevice->DeviceString, std::u16string(monitors[index].name.begin(), monitors[index].name.end()));
  displayDevice->StateFlags =
      DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (monitors[index].primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
  return TRUE;
}

BOOL EnumDisplaySettingsW(PCWSTR deviceName, DWORD mode, DEVMODEW* devMode) {
  const auto monitors = platform::gui::CurrentBackend().Monitors();
  // Just the current mode is known, so an enumeration of modes by number ends at once.
  if (deviceName == nullptr || devMode == nullptr || mode != ENUM_CURRENT_SETTINGS) {
    return FALSE;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (DeviceName(i) != std::u16string(deviceName)) {
      continue;
    }
    const RECT& bounds = monitors[i].bounds;
    *devMode = DEVMODEW{};
    devMode->dmSize = sizeof(DEVMODEW);
    devMode->dmFields = DM_POSITION | DM_PELSWIDTH | DM_PELSHEIGHT;
    // The position is in desktop coordinates, while the size is a difference: a monitor from 1920
    // to 3840 has position 1920 and width 1920.
    devMode->dmPosition = POINT{bounds.left, bounds.top};
    devMode->dmPelsWidth = static_cast<DWORD>(bounds.right - bounds.left);
    devMode->dmPelsHeight = static_cast<DWORD>(bounds.bottom - bounds.top);
    devMode->dmBitsPerPel = 24;
    devMode->dmDisplayFrequency = static_cast<DWORD>(monitors[i].refreshHz);
    return TRUE;
  }
  return FALSE;
}

// Only the screen's size asks the display; the fixed sizes never open it.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: {
      const RECT primary = PrimaryMonitor();
      return primary.right - primary.left;
    }
    case SM_CYSCREEN: {
      const RECT primary = PrimaryMonitor();
      return primary.bottom - primary.top;
    }
    case SM_CYMENU:
      return platform::gui::kMenuRowHeight;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    default:
      return 0;
  }
}

// The name pointer itself serves as the handle, so nothing is loaded or has to be freed.
HCURSOR LoadCursorW(HINSTANCE, PCWSTR name) { return reinterpret_cast<HCURSOR>(const_cast<WCHAR*>(name)); }
