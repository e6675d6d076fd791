#pragma once
// Counts a pipe's requests in flight so an abort can wait for the last one:
// the count starts at 1 (the pipe's own reference), and a request that is
// about to be sent after the aborting mark is refused and counted instead.

#include <atomic>

#include "platform/kernel/Dispatcher.h"

class USBIOLock {
 public:
  USBIOLock() { KeInitializeEvent(&fIdle, NotificationEvent, FALSE); }

  void Reset() {
    fAborting.store(false);
    fInFlight.store(1);
    KeClearEvent(&fIdle);
  }
  // True when the request may be sent; it must then Leave once completed.
  bool Enter() {
    fInFlight.fetch_add(1);
    if (!fAborting.load()) return true;
    fRefused.fetch_add(1);
    Leave();
    return false;
  }
  void Leave() {
    if (fInFlight.fetch_sub(1) == 1) KeSetEvent(&fIdle, IO_NO_INCREMENT, FALSE);
  }
  bool IsAborting() const { return fAborting.load(); }
  // Refuses every later request, drops the pipe's own count and waits until none is in flight.
  void AbortAndWait() {
    if (fAborting.exchange(true)) return;
    Leave();
    KeWaitForSingleObject(&fIdle, Executive, KernelMode, FALSE, nullptr);
  }
  LONG Refused() const { return fRefused.load(); }

 private:
  std::atomic<bool> fAborting{true};  // nothing goes out before the first Reset
  std::atomic<LONG> fInFlight{0};
  std::atomic<LONG> fRefused{0};
  KEVENT fIdle;
};
