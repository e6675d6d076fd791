#include "platform/kernel/SpinLock.h"

#include <atomic>
#include <thread>

#include "platform/kernel/BugCheck.h"
#include "platform/kernel/Irql.h"

void KeInitializeSpinLock(PKSPIN_LOCK lock) { std::atomic_ref(*lock).store(0); }

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
    platform::kernel::BugCheck(platform::kernel::kIrqlNotLessOrEqual, "KeAcquireSpinLockAtDpcLevel below dispatch level");
  }
  std::atomic_ref word(*lock);
  for (;;) {
    ULONG_PTR expected = 0;
    if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    // The holder is a real thread that may be descheduled: yield rather than burn the core.
    while (word.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
  }
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { std::atomic_ref(*lock).store(0, std::memory_order_release); }

void KeAcquireSpinLock(PKSPIN_LOCK lock, KIRQL* oldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
  KeReleaseSpinLockFromDpcLevel(lock);
  KeLowerIrql(oldIrql);
}
