#pragma once
// Every object of the driver lives in non-paged pool under the driver's tag.
// Allocation failure gives a null pointer from `new`, never an exception.

#include <cstddef>
#include <new>
#include <vector>

#include "platform/kernel/Pool.h"

inline constexpr ULONG kQuvoPoolTag = MakePoolTag('Q', 'U', 'V', 'O');

class PoolObject {
 public:
  static void* operator new(std::size_t size) noexcept { return ExAllocatePoolWithTag(NonPagedPool, size, kQuvoPoolTag); }
  static void operator delete(void* memory) noexcept { ExFreePoolWithTag(memory, kQuvoPoolTag); }
};

// Containers of the driver keep their storage in the pool as well.
template <typename T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) {}
  T* allocate(std::size_t count) {
    void* memory = ExAllocatePoolWithTag(NonPagedPool, count * sizeof(T), kQuvoPoolTag);
    if (!memory) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) { ExFreePoolWithTag(memory, kQuvoPoolTag); }
  template <typename U>
  bool operator==(const PoolAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using PoolVector = std::vector<T, PoolAllocator<T>>;
