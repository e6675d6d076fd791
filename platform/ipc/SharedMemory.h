#pragma once
// Memory a user process shares with the kernel host. `VirtualAlloc` hands out
// a `SharedMemoryRegion`: a memory file named by its base address and size
// (see SealedFile.h). When the driver locks part of it, the kernel host maps
// the same pages with `MapCallerSharedMemory`, so both sides see every write
// at once, long after the request that registered it returned, and the pages
// stay while the host holds them, whatever the process does to the file.

#include "platform/base/FileDescriptor.h"
#include "platform/ipc/SharedMapping.h"

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::ipc {

class SharedMemoryRegion {
 public:
  // Zero-filled, `length` rounded up to whole pages; none on failure.
  static std::unique_ptr<SharedMemoryRegion> Allocate(std::size_t length);
  SharedMemoryRegion(const SharedMemoryRegion&) = delete;
  SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;

  void* Address() const { return mapping_.Address(); }
  std::size_t Length() const { return mapping_.Length(); }

 private:
  SharedMemoryRegion(SharedMapping mapping, FileDescriptor file)
      : mapping_(std::move(mapping)), file_(std::move(file)) {}
  SharedMapping mapping_;
  FileDescriptor file_;  // held open for the kernel host to find
};

// A caller's shared area mapped into this process.
class CallerSharedMapping {
 public:
  CallerSharedMapping(SharedMapping pages, std::size_t offsetInPages)
      : pages_(std::move(pages)), offset_(offsetInPages) {}
  // The mapped counterpart of the caller's address.
  void* Address() const { return static_cast<std::byte*>(pages_.Address()) + offset_; }

 private:
  SharedMapping pages_;
  std::size_t offset_;
};

// Maps [address, address + length) of process `pid`'s shared memory. None when
// the area is empty, wraps, or does not lie wholly inside one region that the
// process allocated with `SharedMemoryRegion::Allocate` and still holds.
std::unique_ptr<CallerSharedMapping> MapCallerSharedMemory(pid_t pid, std::uint64_t address, std::size_t length);

}  // namespace platform::ipc
