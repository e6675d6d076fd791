#pragma once
// An anonymous memory file of a fixed size: sealed against shrinking and
// growing, so no process that holds it, the one it is handed to included, can
// cut it short under another's mapping (a touch past a file's end is SIGBUS,
// the end of the toucher).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "platform/base/FileDescriptor.h"

namespace platform {

// A zero-filled memory file of `length` bytes under `name` (what the kernel
// shows for it among a process's open files); invalid on failure.
inline FileDescriptor CreateSealedMemoryFile(const char* name, std::size_t length) {
  FileDescriptor fd(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.IsValid() || length == 0 || ftruncate(fd.Get(), static_cast<off_t>(length)) != 0 ||
      fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return {};
  }
  return fd;
}

}  // namespace platform
