#pragma once
// The thread that delivers a device interrupt also runs the deferred calls its
// service routine queued, once the routine is done and the thread is below
// dispatch level again, as a processor drains its deferred-call queue when it
// leaves the interrupt: no second thread is woken for them. A thread already
// at dispatch level or above hands them to the deferred-call thread instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "platform/kernel/Dispatcher.h"

namespace platform::kernel {

class InterruptDeliveryScope {
 public:
  struct DeferredCall {
    KDPC* dpc;
    std::uint64_t ticket;
  };

  // Around the delivery of one interrupt, on the delivering thread.
  InterruptDeliveryScope();
  // Runs (or hands on) the deferred calls queued meanwhile.
  ~InterruptDeliveryScope();
  InterruptDeliveryScope(const InterruptDeliveryScope&) = delete;
  InterruptDeliveryScope& operator=(const InterruptDeliveryScope&) = delete;

  // The delivery under way on this thread, or null.
  static InterruptDeliveryScope* Current();
  void Defer(DeferredCall call) { deferred_.push_back(call); }

 private:
  // An interrupt queues one or two deferred calls: they are held in the scope
  // itself, since the interface's clock delivers interrupts on a real-time
  // thread that must not wait for the allocator's locks.
  static constexpr std::size_t kHeldCalls = 16;

  InterruptDeliveryScope* outer_;
  alignas(DeferredCall) std::array<std::byte, kHeldCalls * sizeof(DeferredCall)> held_;
  std::pmr::monotonic_buffer_resource heldResource_{held_.data(), held_.size()};
  std::pmr::vector<DeferredCall> deferred_{&heldResource_};
};

}  // namespace platform::kernel
