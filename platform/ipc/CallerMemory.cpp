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

namespace {

// The calling thread's stack: [low, high).
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

StackBounds ThisThreadsStack() {
  thread_local const StackBounds bounds = [] {
    StackBounds found;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
      found.low = reinterpret_cast<std::uintptr_t>(low);
      found.high = found.low + size;
    }
    pthread_attr_destroy(&attributes);
    return found;
  }();
  return bounds;
}

// Whether the area lies wholly in frames of the calling thread that are still
// live (at or above this function's own): those are mapped and writable, so
// they are read directly, without asking the kernel.
[[gnu::noinline]] bool InLiveFrames(std::uintptr_t at, std::size_t length) {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const StackBounds stack = ThisThreadsStack();
  return frame >= stack.low && at >= frame && at + length <= stack.high;
}

// A byte at a time, unseen by the sanitizers: the length is the caller's
// word, and an area longer than its object is read as the kernel would.
[[gnu::no_sanitize_address]] void CopyFromLiveFrames(const void* address, std::span<std::byte> into) {
  const auto* from = static_cast<const volatile std::byte*>(address);
  for (std::size_t i = 0; i < into.size(); ++i) into[i] = from[i];
}

}  // namespace

bool CaptureOwnArea(const void* address, std::span<std::byte> into, bool mustBeWritable) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  if (into.empty()) return true;
  if (!AddressRangeValid(at, into.size())) return false;
  // Most records are locals of the caller: no system call for those.
  if (InLiveFrames(at, into.size())) {
    CopyFromLiveFrames(address, into);
    return true;
  }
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
