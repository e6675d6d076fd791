/*
 * Registers window classes, once per name, and turns accelerator messages into commands for the
 * chain of command. Both work with the running Application if there is one.
 */
#include "analyzer/framework/WindowClass.h"

#include <set>
#include <string>

#include "analyzer/framework/Application.h"
#include "analyzer/framework/RequestHandler.h"
#include "platform/gui/Windows.h"
#include "platform/gui/controls/SystemColors.h"

namespace Grandel {

void RegisterFrameworkClass(PCWSTR name, WNDPROC procedure) {
  // Classes stay registered until the process ends.
  static std::set<std::u16string> registered;
  // A later call with the same name changes nothing, so the first procedure and icons stay in
  // force.
  if (!registered.insert(name).second) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // Without CS_DBLCLKS a window receives no double-click messages.
  windowClass.style = CS_DBLCLKS | CS_OWNDC;
  windowClass.lpfnWndProc = procedure;
  if (Application* application = Application::Get()) {
    windowClass.hInstance = application->GetInstance();
    windowClass.hIcon = application->GetLargeIcon();
    windowClass.hIconSm = application->GetSmallIcon();
  }
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_APPWORKSPACE);
  windowClass.lpszClassName = name;
  RegisterClassExW(&windowClass);
}

// An empty result means no application exists or nothing took the command, and the caller falls
// back to default handling.
std::optional<LRESULT> DispatchAcceleratorCommand(WPARAM wParam) {
  Application* application = Application::Get();
  if (application == nullptr) return std::nullopt;
  const Command command = application->CommandForAccelerator(LOWORD(wParam));
  if (!ChainOfCommand::Instance().Dispatch(command)) return std::nullopt;
  return 0;
}

}  // namespace Grandel
