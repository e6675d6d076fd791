#pragma once
// A mutex whose holder runs at the priority of its most urgent waiter while it
// holds it. Interrupts, deferred calls and the audio pacer run at real-time
// levels, and a system would never let an ordinary thread hold them up: a
// lock they share with ordinary threads is one of these, so an ordinary holder
// that the machine preempted is run at once instead of when its turn comes.
// Taking and releasing it uncontended stays in user space.

#include <pthread.h>

namespace platform {

class PriorityInheritingMutex {
 public:
  enum class Kind { kPlain, kRecursive };

  explicit PriorityInheritingMutex(Kind kind = Kind::kPlain) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (kind == Kind::kRecursive) pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~PriorityInheritingMutex() { pthread_mutex_destroy(&mutex_); }
  PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
  PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace platform
