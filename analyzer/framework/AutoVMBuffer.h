#pragma once
// A byte buffer whose data starts on a 64-byte boundary (pixel rows for the
// vector kernels).

#include <cstddef>
#include <cstdint>

#include "analyzer/framework/Noncopyable.h"

namespace Grandel {

class AutoVMBuffer : Noncopyable<> {
 public:
  static constexpr std::size_t kAlignment = 64;

  explicit AutoVMBuffer(std::size_t size)
      : raw_(new std::uint8_t[size + kAlignment - 1]),
        data_(reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw_) + kAlignment - 1) &
                                              ~std::uintptr_t{kAlignment - 1})),
        size_(size) {}
  virtual ~AutoVMBuffer() { delete[] raw_; }

  std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::uint8_t* raw_;
  std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace Grandel
