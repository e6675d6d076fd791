#include "platform/ipc/SealedFile.h"

#include "platform/base/SealedMemoryFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::ipc {
namespace {

// What the kernel shows for an open memory file: "/memfd:<name> (deleted)".
constexpr std::string_view kMemoryFileLink = "/memfd:";
constexpr std::string_view kUnlinked = " (deleted)";

// The part of a file's name that says which process made it.
std::string MakerTag(pid_t pid) { return "tessaro." + std::to_string(pid) + "."; }

// Memory files only: one of another file system could shrink behind its seals
// or run out of pages at a fault (huge pages), both a SIGBUS.
bool IsSealedMemoryFile(int fd) {
  struct statfs system {};
  struct stat status {};
  const int seals = fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & F_SEAL_SHRINK) != 0 && fstatfs(fd, &system) == 0 && system.f_type == TMPFS_MAGIC &&
         fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

FileDescriptor CreateSealedFile(std::string_view name, std::size_t length) {
  return CreateSealedMemoryFile((MakerTag(getpid()) + std::string(name)).c_str(), length);
}

FileDescriptor TakeSealedFile(pid_t pid, const std::function<bool(std::string_view name)>& accepts) {
  // Held before its files are listed: a process that ended since, and a new
  // one given its pid, has nothing to take from.
  FileDescriptor process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!process.IsValid()) return {};
  const std::unique_ptr<DIR, DirectoryCloser> files(opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()));
  if (!files) return {};
  const std::string prefix = std::string(kMemoryFileLink) + MakerTag(pid);
  while (const dirent* entry = readdir(files.get())) {
    char link[256];
    const ssize_t length = readlinkat(dirfd(files.get()), entry->d_name, link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) continue;
    std::string_view target(link, static_cast<std::size_t>(length));
    if (!target.starts_with(prefix)) continue;
    target.remove_prefix(prefix.size());
    if (target.ends_with(kUnlinked)) target.remove_suffix(kUnlinked.size());
    if (!accepts(target)) continue;
    // The number may name another file by now: whatever is taken is checked.
    FileDescriptor taken(static_cast<int>(syscall(SYS_pidfd_getfd, process.Get(), std::atoi(entry->d_name), 0)));
    if (taken.IsValid() && IsSealedMemoryFile(taken.Get())) return taken;
  }
  return {};
}

}  // namespace platform::ipc
