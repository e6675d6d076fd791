// The process entry of a windowed program: it hands over to WinMain.

#include <string>
#include <vector>

#include "platform/gui/WinMain.h"
#include "platform/base/ShowCommands.h"

namespace {
// The program's module: one per process here, named by an address of its own.
char programModule;
}  // namespace

int main(int argc, char** argv) {
  std::string line = platform::gui::JoinCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  return WinMain(reinterpret_cast<HINSTANCE>(&programModule), nullptr, line.data(), SW_SHOWDEFAULT);
}
