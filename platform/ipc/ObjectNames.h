#pragma once
// Where the device sockets live in the root: "\DosDevices\Global\<Name>" is
// the socket <root>/devices/<Name>. (The objects a process passes by handle or
// address, its events and its VirtualAlloc memory, are memory files of its
// own, found among its open files: see SealedFile.h.)

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ipc {

// The device name of a kernel symbolic link ("\DosDevices\Global\Name",
// "\DosDevices\Name", "\??\Name", "\GLOBAL??\Name"), or none when the link is
// not of that form or the name is not a plain file name.
std::optional<std::string> DeviceNameFromLink(std::string_view link);

// The device name of a Win32 path ("\\.\Name" or "\\?\GLOBALROOT..." not taken).
std::optional<std::string> DeviceNameFromWin32Path(std::string_view path);

// Socket of a device, below the current root.
std::filesystem::path DeviceSocketPath(std::string_view deviceName);

}  // namespace platform::ipc
