#pragma once
// A shared file mapping, unmapped when destroyed.

#include <cstddef>

namespace platform::ipc {

class SharedMapping {
 public:
  SharedMapping() = default;
  SharedMapping(void* address, std::size_t length) : address_(address), length_(length) {}
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  ~SharedMapping();

  void* Address() const { return address_; }
  std::size_t Length() const { return length_; }
  bool IsValid() const { return address_ != nullptr; }

  // Maps `length` bytes at `offset` of an open file, readable and writable;
  // invalid when the file is shorter or cannot be mapped so. The mapping
  // stays whole only while the file cannot shrink (see SealedFile.h).
  static SharedMapping FromDescriptor(int fd, std::size_t length, std::size_t offset = 0);

 private:
  void* address_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace platform::ipc
