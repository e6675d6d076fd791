#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/InterruptDelivery.h"
#include "platform/kernel/testing/KernelTestSupport.h"

// Counts the allocations of the calling thread: a thread that delivers
// interrupts in real time must not wait for the allocator's locks.
namespace {
thread_local std::size_t allocationsHere = 0;
}  // namespace

// These replace the whole family, so every block reaches free from malloc; the
// optimiser, inlining them into the library's own new, cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocationsHere;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocationsHere;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using platform::kernel::InterruptDeliveryScope;
using platform::kernel::testing::TestKernel;

void CountCall(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }

TEST(InterruptDelivery, QueuesAndRunsDeferredCallsWithoutAllocatingOnceWarm) {
  TestKernel kernel;
  int ran = 0;
  KDPC first;
  KDPC second;
  KeInitializeDpc(&first, CountCall, &ran);
  KeInitializeDpc(&second, CountCall, &ran);
  auto deliver = [&] {
    InterruptDeliveryScope delivery;
    KeInsertQueueDpc(&first, nullptr, nullptr);
    KeInsertQueueDpc(&second, nullptr, nullptr);
  };
  deliver();
  const std::size_t before = allocationsHere;
  for (int i = 0; i < 100; ++i) deliver();
  EXPECT_EQ(before, allocationsHere);
  EXPECT_EQ(202, ran);
}

}  // namespace
