#include "platform/ipc/CallerMemory.h"

#include <algorithm>
#include <array>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace platform::ipc {
namespace {

constexpr std::size_t kProbeChunk = 64 * 1024;

bool AddressRangeValid(std::uint64_t address, std::size_t length) {
  return address != 0 && address + length >= address;
}

template <typename Transfer, typename Pointer>
bool CopyAll(pid_t pid, std::uint64_t address, Pointer local, std::size_t length, Transfer transfer) {
  if (length == 0) {
    return true;
  }
  if (!AddressRangeValid(address, length)) {
    return false;
  }
  std::size_t done = 0;
  while (done < length) {
    iovec localVector{const_cast<std::byte*>(local + done), length - done};
    iovec remoteVector{reinterpret_cast<void*>(address + done), length - done};
    ssize_t n = transfer(pid, &localVector, 1, &remoteVector, 1, 0);
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool CallerMemory::Read(std::uint64_t address, std::span<std::byte> into) const {
  return CopyAll(pid_, address, into.data(), into.size(), process_vm_readv);
}

bool CallerMemory::Write(std::uint64_t address, std::span<const std::byte> from) const {
  return CopyAll(pid_, address, from.data(), from.size(), process_vm_writev);
}

bool CallerMemory::ProbeRead(std::uint64_t address, std::size_t length) const {
  std::vector<std::byte> chunk(std::min(length, kProbeChunk));
  for (std::size_t done = 0; done < length; done += chunk.size()) {
    std::size_t part = std::min(chunk.size(), length - done);
    if (!Read(address + done, std::span(chunk.data(), part))) {
      return false;
    }
  }
  return length == 0 || AddressRangeValid(address, length);
}

bool CallerMemory::ProbeWrite(std::uint64_t address, std::size_t length) const {
  if (length != 0 && !AddressRangeValid(address, length)) {
    return false;
  }
  std::vector<std::byte> chunk(std::min(length, kProbeChunk));
  for (std::size_t done = 0; done < length; done += chunk.size()) {
    std::span part(chunk.data(), std::min(chunk.size(), length - done));
    if (!Read(address + done, part) || !Write(address + done, part)) {
      return false;
    }
  }
  return true;
}

CallerMemory OwnMemory() { return CallerMemory(getpid()); }

void AllowDeviceHostAccess() {
  // Fails harmlessly where no such restriction is configured.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
}

}  // namespace platform::ipc
