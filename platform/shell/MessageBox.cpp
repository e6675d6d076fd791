#include "platform/shell/MessageBox.h"

#include <string>

#include "platform/debug/DebugOutput.h"

INT MessageBoxA(HWND, PCSTR text, PCSTR title, UINT) {
  OutputDebugStringA(
      (std::string("MessageBox [") + (title ? title : "") + "] " + (text ? text : "") + "\n").c_str());
  return IDOK;
}
