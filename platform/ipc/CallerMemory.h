#pragma once
// Access to another process's memory for the duration of a request: areas a
// caller names by address are read and written through the kernel's
// cross-process copy, so an unmapped or read-only area is a failed call here,
// never a fault in the process that asked. The caller lets the host in by
// `AllowDeviceHostAccess()` (done by the client when it connects).

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace platform::ipc {

class CallerMemory {
 public:
  explicit CallerMemory(pid_t pid) : pid_(pid) {}

  pid_t Pid() const { return pid_; }

  // False unless all of the area was copied.
  bool Read(std::uint64_t address, std::span<std::byte> into) const;
  bool Write(std::uint64_t address, std::span<const std::byte> from) const;

  // True when the whole area is readable, or readable and writable. Probing
  // for write writes the area's own bytes back, so it must not race with the
  // caller changing the same bytes (the caller is blocked in its request).
  bool ProbeRead(std::uint64_t address, std::size_t length) const;
  bool ProbeWrite(std::uint64_t address, std::size_t length) const;

 private:
  pid_t pid_;
};

// This process's own memory, with the same checks: copying into or out of an
// address a program passed in never faults.
CallerMemory OwnMemory();

// Copies an area of this process into `into` (its size is the area's) without
// faulting; false unless the area is readable and, when asked, writable. Proving
// it writable copies the area onto itself, so it must not race with other
// writers of those bytes.
bool CaptureOwnArea(const void* address, std::span<std::byte> into, bool mustBeWritable);

// Lets the device host `hostPid` (and no other process) read and write this
// process's memory where the kernel restricts that to ancestors.
void AllowDeviceHostAccess(pid_t hostPid);

}  // namespace platform::ipc
