#pragma once
// The files a process maps shared, as /proc shows them, for tests that do to
// them what a careless or hostile program with the owner's rights could.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ipc::testing {

struct SharedFileMapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string file;  // as /proc shows it: a path, or "/memfd:<name> (deleted)"
  dev_t device = 0;
  ino_t inode = 0;

  bool Holds(std::uint64_t address) const { return address >= start && address < end; }
  // Whether the file's name (its last part, whatever /proc adds) ends with `suffix`.
  bool NameEndsWith(const std::string& suffix) const;
};

// Process `pid`'s mappings of files shared with others (none when it is gone).
std::vector<SharedFileMapping> SharedFileMappings(pid_t pid);

// Cuts the file behind `mapping` of process `pid` to 0 bytes, through the
// process's own open file when it holds one, else through the file's path:
// 0 when it was cut, else the errno of the attempt.
int CutToNothing(pid_t pid, const SharedFileMapping& mapping);

}  // namespace platform::ipc::testing
