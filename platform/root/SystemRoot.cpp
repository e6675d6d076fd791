/*
 * Finds the folder a rig's processes share, from the environment or a per-user default, and
 * creates it and its subfolders on demand.
 */
#include "platform/root/SystemRoot.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

std::filesystem::path DefaultRoot() {
  // A variable that is set but empty counts as unset.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / "tessaro";
  }
  return std::filesystem::path("/tmp") / ("tessaro-" + std::to_string(getuid()));
}

void CreatePrivateFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // Replaces the mode that the umask left.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

}  // namespace

std::filesystem::path SystemRootPath() {
  const char* configured = std::getenv(kSystemRootVariable);
  return (configured && *configured) ? std::filesystem::path(configured) : DefaultRoot();
}

std::filesystem::path SystemRoot() {
  std::filesystem::path root = SystemRootPath();
  // An existing root keeps its permissions.
  if (!std::filesystem::exists(root)) {
    CreatePrivateFolder(root);
  }
  return root;
}

// The argument must be relative: joining an absolute path would discard the root.
std::filesystem::path SystemFolder(const std::filesystem::path& relative) {
  std::filesystem::path folder = SystemRoot() / relative;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace platform
