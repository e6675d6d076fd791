/*
 * Lists a process's shared file mappings from its /proc maps file, and cuts the file behind one of
 * them to nothing. The device and inode read from a maps line link the two steps: the cut looks
 * among the process's open descriptors for a file with that same pair and reopens it through
 * /proc. The listed name is tried only when that yields no descriptor.
 */
#include "platform/ipc/testing/SharedFileMappings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/FileDescriptor.h"

namespace platform::ipc::testing {
namespace {

constexpr std::string_view kUnlinked = " (deleted)";

// An open file of `pid` that is the mapping's file, opened anew for writing.
FileDescriptor OpenThroughHolder(pid_t pid, const SharedFileMapping& mapping) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat status {};
    if (stat(entry.path().c_str(), &status) != 0 || status.st_dev != mapping.device || status.st_ino != mapping.inode) {
      continue;
    }
    // Opening the /proc link makes a new open file with its own access mode, which also works for
    // a memfd, whose listed name is no path.
    return FileDescriptor(open(entry.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  }
  return {};
}

}  // namespace

bool SharedFileMapping::NameEndsWith(const std::string& suffix) const {
  std::string_view name(file);
  if (name.ends_with(kUnlinked)) name.remove_suffix(kUnlinked.size());
  return name.ends_with(suffix);
}

std::vector<SharedFileMapping> SharedFileMappings(pid_t pid) {
  std::vector<SharedFileMapping> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // start-end perms offset major:minor inode file
    std::istringstream fields(line);
    std::string range, permissions, offset, device;
    ino_t inode = 0;
    // Inode 0 means no file is behind the mapping; the fourth letter tells shared from private, so
    // "rw-s" is kept and "rw-p" skipped.
    if (!(fields >> range >> permissions >> offset >> device >> inode) || inode == 0 || permissions.size() < 4 ||
        permissions[3] != 's') {
      continue;
    }
    SharedFileMapping mapping;
    mapping.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    mapping.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    // Both halves are hexadecimal: "fd:01" becomes makedev(0xfd, 1), comparable with st_dev.
    mapping.device = makedev(std::stoul(device.substr(0, device.find(':')), nullptr, 16),
                             std::stoul(device.substr(device.find(':') + 1), nullptr, 16));
    mapping.inode = inode;
    // Takes the rest of the line after the padding, so a name with spaces stays whole.
    std::getline(fields >> std::ws, mapping.file);
    found.push_back(std::move(mapping));
  }
  return found;
}

int CutToNothing(pid_t pid, const SharedFileMapping& mapping) {
  FileDescriptor file = OpenThroughHolder(pid, mapping);
  if (!file.IsValid()) file = FileDescriptor(open(mapping.file.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!file.IsValid()) return errno;
  return ftruncate(file.Get(), 0) == 0 ? 0 : errno;
}

}  // namespace platform::ipc::testing
