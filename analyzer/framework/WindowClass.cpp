#include "analyzer/framework/WindowClass.h"

#include <set>
#include <string>

#include "platform/gui/Windows.h"
#include "platform/gui/controls/SystemColors.h"

namespace Grandel {

void RegisterFrameworkClass(PCWSTR name, WNDPROC procedure) {
  // Classes stay registered until the process ends.
  static std::set<std::u16string> registered;
  if (!registered.insert(name).second) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS | CS_OWNDC;
  windowClass.lpfnWndProc = procedure;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_APPWORKSPACE);
  windowClass.lpszClassName = name;
  RegisterClassExW(&windowClass);
}

}  // namespace Grandel
