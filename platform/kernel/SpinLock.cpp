#include "platform/kernel/SpinLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>

#include "platform/kernel/BugCheck.h"
#include "platform/kernel/Irql.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the futex word is the lock word's low half");

// Looks at a held lock this often before waiting in the kernel: a holder
// running on another processor lets go within that.
constexpr int kSpinsBeforeWaiting = 100;

thread_local const auto currentThreadId = static_cast<std::uint32_t>(syscall(SYS_gettid));

std::uint32_t* FutexWord(PKSPIN_LOCK lock) { return reinterpret_cast<std::uint32_t*>(lock); }

long Futex(std::uint32_t* word, int operation) {
  return syscall(SYS_futex, word, operation | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr, 0);
}

void PauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool TryTake(std::uint32_t* word) {
  std::uint32_t free = 0;
  return std::atomic_ref(*word).compare_exchange_strong(free, currentThreadId, std::memory_order_acquire);
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) { std::atomic_ref(*lock).store(0); }

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
    platform::kernel::BugCheck(platform::kernel::kIrqlNotLessOrEqual, "KeAcquireSpinLockAtDpcLevel below dispatch level");
  }
  std::uint32_t* word = FutexWord(lock);
  for (int spin = 0; spin < kSpinsBeforeWaiting; ++spin) {
    if (TryTake(word)) return;
    PauseProcessor();
  }
  // The kernel queues this thread by priority and runs the holder at it meanwhile.
  while (Futex(word, FUTEX_LOCK_PI) != 0) {
    if (errno != EINTR && errno != EAGAIN) {
      platform::kernel::BugCheck(platform::kernel::kSpinLockAlreadyOwned, "cannot wait for a spin lock (held by this thread?)");
    }
  }
  // The kernel handed the lock over: take the last holder's writes through
  // the word as well, where the language (and the thread sanitizer) sees it.
  (void)std::atomic_ref(*word).load(std::memory_order_acquire);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
  std::uint32_t* word = FutexWord(lock);
  std::uint32_t held = currentThreadId;
  if (std::atomic_ref(*word).compare_exchange_strong(held, 0, std::memory_order_release)) return;
  // Waiters are queued (or another thread holds it): the kernel hands it on,
  // after this thread's writes are released through the word.
  std::atomic_ref(*word).fetch_or(0, std::memory_order_release);
  if (Futex(word, FUTEX_UNLOCK_PI) != 0) {
    platform::kernel::BugCheck(platform::kernel::kSpinLockNotOwned, "spin lock released by a thread that does not hold it");
  }
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, KIRQL* oldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
  KeReleaseSpinLockFromDpcLevel(lock);
  KeLowerIrql(oldIrql);
}
