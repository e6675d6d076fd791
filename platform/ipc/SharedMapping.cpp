#include "platform/ipc/SharedMapping.h"

#include "platform/ipc/UnixSocket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::ipc {
namespace {

SharedMapping MapDescriptor(int fd, std::size_t offset, std::size_t length) {
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (address == MAP_FAILED) {
    return {};
  }
  return SharedMapping(address, length);
}

}  // namespace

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

SharedMapping SharedMapping::CreateFile(const std::filesystem::path& path, std::size_t length) {
  if (length == 0) {
    return {};
  }
  FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.IsValid()) {
    return {};
  }
  if (ftruncate(fd.Get(), static_cast<off_t>(length)) != 0) {
    unlink(path.c_str());
    return {};
  }
  SharedMapping mapping = MapDescriptor(fd.Get(), 0, length);
  if (!mapping.IsValid()) {
    unlink(path.c_str());
  }
  return mapping;
}

SharedMapping SharedMapping::FromDescriptor(int fd, std::size_t length) {
  struct stat status {};
  if (fd < 0 || length == 0 || fstat(fd, &status) != 0 || static_cast<std::size_t>(status.st_size) < length) return {};
  return MapDescriptor(fd, 0, length);
}

SharedMapping SharedMapping::OpenFile(const std::filesystem::path& path, std::size_t offset, std::size_t length) {
  // Another process names the file: never follow a link, never wait on a pipe.
  FileDescriptor fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat status {};
  if (!fd.IsValid() || fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) || length == 0) {
    return {};
  }
  auto size = static_cast<std::size_t>(status.st_size);
  if (offset > size || length > size - offset) {
    return {};
  }
  return MapDescriptor(fd.Get(), offset, length);
}

}  // namespace platform::ipc
