#pragma once
// Where the device sockets and the cross-process objects live in the root.
//
//   <root>/devices/<Name>                      socket of "\DosDevices\Global\<Name>"
//   <root>/objects/<pid>/event-<handle>        event: one shared futex word
//   <root>/objects/<pid>/memory-<base>-<size>  VirtualAlloc memory (hex base and size)
//
// A process owns its own objects folder: it clears whatever a dead process with
// the same pid left there on first use, removes each file when the object is
// closed and the folder when it exits. The kernel host removes the folders of
// processes that ended without doing so. The kernel host only ever opens the folder of the pid the socket
// reported for its caller, so a process can name only its own objects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace platform::ipc {

// The device name of a kernel symbolic link ("\DosDevices\Global\Name",
// "\DosDevices\Name", "\??\Name", "\GLOBAL??\Name"), or none when the link is
// not of that form or the name is not a plain file name.
std::optional<std::string> DeviceNameFromLink(std::string_view link);

// The device name of a Win32 path ("\\.\Name" or "\\?\GLOBALROOT..." not taken).
std::optional<std::string> DeviceNameFromWin32Path(std::string_view path);

// Socket of a device, below the current root.
std::filesystem::path DeviceSocketPath(std::string_view deviceName);

// The objects folder of a process (not created).
std::filesystem::path ProcessObjectFolder(pid_t pid);

// This process's objects folder: created on first use, cleared of leftovers,
// removed when the process exits.
std::filesystem::path OwnObjectFolder();

std::filesystem::path EventObjectPath(pid_t pid, std::uint64_t handle);

}  // namespace platform::ipc
