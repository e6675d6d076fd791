#pragma once
// The files behind the memory and events a process shares with the kernel
// host. Each is an anonymous memory file: it lives while a process holds it
// open or mapped and nowhere else, so a process that is killed leaves nothing
// of it behind. Each is sealed against shrinking: a process that maps one can
// never lose its pages under it, as it would when the file's owner cut the
// file short (a touch past a file's end is SIGBUS, the end of the toucher).
//
// Another process finds a file by its name among the open files of the
// process that made it and takes a duplicate of it, which asks the same
// rights as reading that process's memory (see CallerMemory.h). A file is
// named after its maker too, so the files a forked child inherits from its
// parent are never taken for the child's own.

#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/base/FileDescriptor.h"

namespace platform::ipc {

// A zero-filled memory file of `length` bytes, sealed against changing its
// size; invalid on failure. `name` is what another process asks for.
FileDescriptor CreateSealedFile(std::string_view name, std::size_t length);

// The first open file of process `pid` that `pid` made with
// `CreateSealedFile` under a name `accepts` takes, duplicated into this
// process. Invalid when there is none, or the process is gone, or the file is
// not a memory file sealed against shrinking (a look-alike a process made
// itself), so mapping what it returns within its size never faults.
FileDescriptor TakeSealedFile(pid_t pid, const std::function<bool(std::string_view name)>& accepts);

}  // namespace platform::ipc
