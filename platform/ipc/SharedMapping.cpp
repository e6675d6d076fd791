/*
 * Owns one mapped range, which FromDescriptor checks against the file's size before mapping; a
 * move leaves its source empty, so the range is unmapped once.
 */
#include "platform/ipc/SharedMapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

namespace platform::ipc {

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    if (address_) {
      munmap(address_, length_);
    }
    address_ = std::exchange(other.address_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

SharedMapping::~SharedMapping() {
  if (address_) {
    munmap(address_, length_);
  }
}

SharedMapping SharedMapping::FromDescriptor(int fd, std::size_t length, std::size_t offset) {
  struct stat status {};
  if (fd < 0 || length == 0 || fstat(fd, &status) != 0) return {};
  const auto size = static_cast<std::size_t>(status.st_size);
  // Subtracting avoids the overflow that offset + length could have: in a file of 8192 bytes,
  // offset 4096 allows a length of up to 4096.
  if (offset > size || length > size - offset) return {};
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (address == MAP_FAILED) return {};
  return SharedMapping(address, length);
}

}  // namespace platform::ipc
