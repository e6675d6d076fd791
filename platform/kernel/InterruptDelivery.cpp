/*
 * Keeps a per-thread chain of nested delivery scopes; the destructor restores the outer scope
 * before it runs the deferred calls, so calls queued by those miss the finished scope.
 */
#include "platform/kernel/InterruptDelivery.h"

#include "platform/kernel/KernelRuntime.h"

namespace platform::kernel {
namespace {

thread_local InterruptDeliveryScope* current = nullptr;

}  // namespace

InterruptDeliveryScope::InterruptDeliveryScope() : outer_(std::exchange(current, this)) {}

InterruptDeliveryScope::~InterruptDeliveryScope() {
  current = outer_;
  if (!deferred_.empty()) KernelRuntime::Current().RunDeferredCalls(deferred_);
}

InterruptDeliveryScope* InterruptDeliveryScope::Current() { return current; }

}  // namespace platform::kernel
