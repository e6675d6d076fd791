#include "platform/ipc/CallerMemory.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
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

// Runs `probe` over the area in chunks; small areas (most records) use the
// stack, larger ones one heap chunk.
template <typename Probe>
bool ProbeChunks(std::uint64_t address, std::size_t length, Probe probe) {
  if (length == 0) {
    return true;
  }
  if (!AddressRangeValid(address, length)) {
    return false;
  }
  std::array<std::byte, 1024> small;
  std::vector<std::byte> large(length > small.size() ? std::min(length, kProbeChunk) : 0);
  std::span<std::byte> chunk = large.empty() ? std::span<std::byte>(small) : std::span<std::byte>(large);
  for (std::size_t done = 0; done < length; done += chunk.size()) {
    if (!probe(address + done, chunk.first(std::min(chunk.size(), length - done)))) {
      return false;
    }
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
  return ProbeChunks(address, length, [&](std::uint64_t at, std::span<std::byte> chunk) { return Read(at, chunk); });
}

bool CallerMemory::ProbeWrite(std::uint64_t address, std::size_t length) const {
  return ProbeChunks(address, length, [&](std::uint64_t at, std::span<std::byte> chunk) {
    return Read(at, chunk) && Write(at, chunk);
  });
}

namespace {

// This process's id, asked of the kernel once and again in a forked child.
std::atomic<pid_t> ownPid{0};

void ForgetOwnPid() { ownPid.store(0, std::memory_order_relaxed); }

pid_t OwnPid() {
  static const bool forgottenOnFork = pthread_atfork(nullptr, nullptr, ForgetOwnPid) == 0;
  pid_t pid = ownPid.load(std::memory_order_relaxed);
  if (pid == 0 || !forgottenOnFork) {
    pid = getpid();
    ownPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace

CallerMemory OwnMemory() { return CallerMemory(OwnPid()); }

bool CaptureOwnArea(const void* address, std::span<std::byte> into, bool mustBeWritable) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  if (into.empty()) return true;
  if (!AddressRangeValid(at, into.size())) return false;
  // The kernel reads the remote side and writes the local one: the area goes
  // into `into` and, when it must be writable, onto itself as well, so one call
  // proves and copies. Called as the system call itself: like every access to
  // caller memory here it is the kernel's, which the sanitizers' wrappers would
  // take for the program's.
  iovec remote[] = {{const_cast<void*>(address), into.size()}, {const_cast<void*>(address), into.size()}};
  iovec local[] = {{into.data(), into.size()}, {const_cast<void*>(address), into.size()}};
  const unsigned long parts = mustBeWritable ? 2 : 1;
  return syscall(SYS_process_vm_readv, OwnPid(), local, parts, remote, parts, 0UL) ==
         static_cast<long>(parts * into.size());
}

void AllowDeviceHostAccess(pid_t hostPid) {
  // Fails harmlessly where no such restriction is configured.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(hostPid), 0, 0, 0);
}

}  // namespace platform::ipc
