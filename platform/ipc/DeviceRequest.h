#pragma once
// One request of the device wire as the kernel host's I/O manager sees it.

#include "platform/base/WindowsTypes.h"
#include "platform/ipc/DeviceProtocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::ipc {

struct DeviceRequest {
  RequestKind kind = RequestKind::kCreate;
  std::uint32_t ioControlCode = 0;
  std::uint64_t inputAddress = 0;   // caller's address; reach it through CallerMemory
  std::uint32_t inputLength = 0;
  std::uint64_t outputAddress = 0;
  std::uint32_t outputLength = 0;
  // The input record when it came inside the request (then inputLength bytes).
  std::optional<std::vector<std::byte>> inlineRecord{};
};

struct DeviceReply {
  NTSTATUS status = 0;
  std::uint64_t information = 0;
  // Bytes the client copies into the caller's output buffer (buffered
  // requests); at most the request's output length is sent.
  std::vector<std::byte> output;
  // For a request whose record came inline: the record as the device left it,
  // written back into the caller's input buffer (empty: left as it was).
  std::vector<std::byte> record;
};

}  // namespace platform::ipc
