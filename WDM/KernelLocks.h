/*
 * Each holder takes its lock in the constructor and gives it up in the destructor, so an early
 * return or an exception releases it too.
 */
#pragma once
// Scoped holders of the driver's kernel mutexes and spin locks.

#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/SpinLock.h"

class MutexHolder {
 public:
  explicit MutexHolder(PKMUTEX mutex) : fMutex(mutex) {
    KeWaitForSingleObject(fMutex, Executive, KernelMode, FALSE, nullptr);
  }
  ~MutexHolder() { KeReleaseMutex(fMutex, FALSE); }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;

 private:
  PKMUTEX fMutex;
};

class SpinLockHolder {
 public:
  explicit SpinLockHolder(PKSPIN_LOCK lock) : fLock(lock) { KeAcquireSpinLock(fLock, &fOldIrql); }
  // Restores the IRQL saved on acquiring, which raised the processor to DISPATCH_LEVEL.
  ~SpinLockHolder() { KeReleaseSpinLock(fLock, fOldIrql); }
  SpinLockHolder(const SpinLockHolder&) = delete;
  SpinLockHolder& operator=(const SpinLockHolder&) = delete;

 private:
  PKSPIN_LOCK fLock;
  KIRQL fOldIrql;
};
