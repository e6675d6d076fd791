#pragma once
// Lets an object wait, when it is removed, for the users that still hold it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "analyzer/framework/Mutex.h"

namespace Grandel {

class RemoveLock : Noncopyable<> {
 public:
  RemoveLock();
  virtual ~RemoveLock();

  // Gives up the owner's share and the caller's (who acquired once more
  // before), refuses every later acquisition, and returns when no holder is
  // left. A holder that keeps it longer than 5 s is reported on standard
  // output every 5 s of the wait: the protected object is never freed under it.
  void ReleaseAndWait();

  // Acquires the lock unless it is being removed; users test Acquired()
  // before touching what the lock protects.
  class AutoLock : Noncopyable<> {
   public:
    explicit AutoLock(RemoveLock& lock);
    virtual ~AutoLock();
    bool Acquired() const { return acquired_; }

   private:
    RemoveLock& lock_;
    bool acquired_;
  };

  // Gives up the owner's share and refuses every later acquisition, without
  // waiting for the holders.
  void BeginRemoval();
  // Under the lock's mutex: +1 and true unless removing.
  bool TryAcquire();
  // Under the lock's mutex: -1, and the waiter is woken at 0 or less.
  void Release();

 private:
  // An auto-reset event waited on the process clock, so tests move past the
  // 5 s report without waiting for it.
  class Event {
   public:
    void Set();
    // Whether it was set before the time-out; a set event is reset.
    bool Wait(std::int64_t milliseconds);

   private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool set_ = false;
  };

  Mutex mutex_;
  std::int32_t count_ = 1;
  Event event_;
  bool removing_ = false;
};

}  // namespace Grandel
