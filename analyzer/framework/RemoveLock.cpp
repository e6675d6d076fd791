/*
 * Counts shares, starting with the owner's one, and sets an event when a release brings the count
 * to 0 or less. One mutex guards the count and the removing flag; the event has a mutex of its own
 * and is set outside the first.
 */
#include "analyzer/framework/RemoveLock.h"

#include <cstdio>

#include "platform/clock/Clock.h"

namespace Grandel {
namespace {

constexpr std::int64_t kReportEveryMilliseconds = 5000;

}  // namespace

void RemoveLock::Event::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  signalled_.notify_all();
}

bool RemoveLock::Event::Wait(std::int64_t milliseconds) {
  platform::Clock& clock = platform::ProcessClock();
  const platform::Ticks deadline = clock.Now() + milliseconds * platform::kTicksPerMillisecond;
  std::unique_lock lock(mutex_);
  while (!set_ && clock.Now() < deadline) {
    clock.WaitUntil(signalled_, lock, deadline);
  }
  const bool wasSet = set_;
  // Resetting under the mutex lets one Set end one Wait.
  set_ = false;
  return wasSet;
}

RemoveLock::RemoveLock() = default;

RemoveLock::~RemoveLock() = default;

bool RemoveLock::TryAcquire() {
  Mutex::Locker locker(mutex_);
  if (removing_) {
    return false;
  }
  ++count_;
  return true;
}

void RemoveLock::Release() {
  bool last = false;
  {
    Mutex::Locker locker(mutex_);
    last = --count_ <= 0;
  }
  // Set only after the mutex is left: the waiter frees the lock as soon as
  // it sees the event, so nothing of it may be touched afterwards.
  if (last) {
    event_.Set();
  }
}

void RemoveLock::BeginRemoval() {
  Mutex::Locker locker(mutex_);
  --count_;
  removing_ = true;
}

void RemoveLock::ReleaseAndWait() {
  // With one other holder the count starts at 3: BeginRemoval makes it 2, Release 1, and the
  // holder's own Release 0, which sets the event.
  BeginRemoval();
  Release();
  while (!event_.Wait(kReportEveryMilliseconds)) {
    std::printf("RemoveLock - still waiting for a holder to release\n");
    std::fflush(stdout);
  }
}

RemoveLock::AutoLock::AutoLock(RemoveLock& lock) : lock_(lock), acquired_(lock.TryAcquire()) {}

RemoveLock::AutoLock::~AutoLock() {
  if (acquired_) {
    lock_.Release();
  }
}

}  // namespace Grandel
