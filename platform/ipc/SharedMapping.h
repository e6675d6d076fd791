#pragma once
// A shared file mapping, unmapped when destroyed.

#include <cstddef>
#include <filesystem>
#include <memory>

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

  // Creates (exclusively) a zero-filled file of `length` bytes and maps it.
  static SharedMapping CreateFile(const std::filesystem::path& path, std::size_t length);
  // Maps the first `length` bytes of an open file; invalid when it cannot.
  static SharedMapping FromDescriptor(int fd, std::size_t length);
  // Maps `length` bytes at `offset` of an existing file; invalid when the file
  // is shorter or cannot be opened.
  static SharedMapping OpenFile(const std::filesystem::path& path, std::size_t offset, std::size_t length);

 private:
  void* address_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace platform::ipc
