#pragma once
// Sending open files along with bytes over a Unix stream socket (SCM_RIGHTS),
// so a process can map memory another one created.

#include <cstddef>
#include <span>
#include <vector>

#include "platform/base/FileDescriptor.h"

namespace platform::ipc {

inline constexpr std::size_t kMaxPassedDescriptors = 4;

// Sends all of `bytes`, in one call where the socket takes it, with the
// descriptors attached to the first byte; false on error.
bool SendWithDescriptors(int fd, std::span<const std::byte> bytes, std::span<const int> descriptors);
// Receives exactly `bytes.size()` bytes and the descriptors that came with
// them (at most kMaxPassedDescriptors); false on end of stream or error.
bool ReceiveWithDescriptors(int fd, std::span<std::byte> bytes, std::vector<FileDescriptor>& descriptors);

}  // namespace platform::ipc
