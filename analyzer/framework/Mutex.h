#pragma once
// The framework's locks: a recursive mutex on a critical section, kept with
// the system timer at 1 ms resolution while it lives.

#include <atomic>
#include <cstdint>

#include "analyzer/framework/Noncopyable.h"
#include "platform/win32/Synchronization.h"

namespace Grandel {

// Holds the 1 ms system timer resolution for its lifetime.
class WithMinTimerResolution {
 public:
  WithMinTimerResolution();
  virtual ~WithMinTimerResolution();
  WithMinTimerResolution(const WithMinTimerResolution&) = delete;
  WithMinTimerResolution& operator=(const WithMinTimerResolution&) = delete;
};

// A signed 32-bit count changed only atomically; both changes answer the new value.
class AtomicLong {
 public:
  virtual ~AtomicLong() = default;
  std::int32_t Increment() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  std::int32_t Decrement() { return value_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  std::int32_t Value() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::int32_t> value_{0};
};

class Mutex : Noncopyable<> {
 public:
  Mutex();
  virtual ~Mutex();
  // The same thread may lock again; each lock needs its unlock.
  void Lock();
  void Unlock();

  // Locks for the lifetime of the scope.
  class Locker : Noncopyable<> {
   public:
    explicit Locker(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~Locker() { mutex_.Unlock(); }

   private:
    Mutex& mutex_;
  };

 private:
  struct ImplData;
  ImplData* impl_;
};

}  // namespace Grandel
