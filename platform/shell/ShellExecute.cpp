/*
 * Opens a file or address by spawning the desktop's opener, detached, and reports in the shell's
 * numeric result style. ShellExecuteA checks its arguments, RunOpener looks for the programs on
 * PATH and launches them, and the outcome goes to the debug output. A failed launch shows only in
 * that log; the caller still gets kShellExecuteDone.
 */
#include "platform/shell/ShellExecute.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/debug/DebugOutput.h"

extern char** environ;

namespace {

bool OnPath(const char* program) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::stringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// setsid -f detaches the opener at once, so the child we wait for is short-lived
// and nothing is left for this process to reap later.
bool RunOpener(const char* file) {
  if (!OnPath("xdg-open") || !OnPath("setsid")) return false;
  const char* argv[] = {"setsid", "-f", "xdg-open", file, nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "setsid", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait; without the retry the child would stay unreaped and status
  // would still hold 0, which reads as success.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // With -f this is the exit of setsid after it forked, so it doesn't tell whether xdg-open
  // managed to open the file.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

HINSTANCE Result(ULONG_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

}  // namespace

HINSTANCE ShellExecuteA(HWND, PCSTR verb, PCSTR file, PCSTR, PCSTR, INT) {
  if (!file || !*file) return Result(SE_ERR_FNF);
  if (verb && std::strcmp(verb, "open") != 0) {
    OutputDebugStringA((std::string("ShellExecute: verb not supported: ") + verb + "\n").c_str());
    return Result(SE_ERR_NOASSOC);
  }
  bool opened = RunOpener(file);
  OutputDebugStringA((std::string(opened ? "ShellExecute open " : "ShellExecute open (no opener) ") + file + "\n").c_str());
  return Result(kShellExecuteDone);
}
