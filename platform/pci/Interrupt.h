#pragma once
// Device interrupts: a connected service routine runs under its interrupt's
// spin lock each time the device raises the line; KeSynchronizeExecution and
// the interrupt spin lock keep other code out of it.

#include <atomic>
#include <mutex>

#include "platform/base/PriorityInheritingMutex.h"
#include "platform/kernel/SpinLock.h"

struct KINTERRUPT;
using PKINTERRUPT = KINTERRUPT*;
using PKSERVICE_ROUTINE = BOOLEAN (*)(PKINTERRUPT interrupt, PVOID context);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID context);

enum KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 };
using KAFFINITY = ULONG_PTR;

struct KINTERRUPT {
  PKSERVICE_ROUTINE ServiceRoutine = nullptr;
  PVOID ServiceContext = nullptr;
  ULONG Vector = 0;
  // The interrupt spin lock: the service routine's real-time thread may wait for an ordinary holder.
  platform::PriorityInheritingMutex Lock{platform::PriorityInheritingMutex::Kind::kRecursive};
};

inline constexpr KIRQL kDeviceIrql = 5;

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interrupt, PKSERVICE_ROUTINE routine, PVOID context, PKSPIN_LOCK spinLock,
                            ULONG vector, KIRQL irql, KIRQL synchronizeIrql, KINTERRUPT_MODE mode, BOOLEAN shareVector,
                            KAFFINITY affinity, BOOLEAN floatingSave);
void IoDisconnectInterrupt(PKINTERRUPT interrupt);
BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context);
KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT interrupt);
void KeReleaseInterruptSpinLock(PKINTERRUPT interrupt, KIRQL oldIrql);

namespace platform::pci {

// The line between one function and the routine connected to its vector.
class InterruptLine {
 public:
  void Connect(PKINTERRUPT interrupt);
  // Waits for a running service routine (and the deferred calls it queued),
  // then delivers nothing more.
  void Disconnect();
  // Runs the service routine once under the interrupt spin lock, when
  // connected, then the deferred calls it queued, on the calling thread.
  void Deliver();

 private:
  // Held across the routine and its deferred calls; the interrupt thread may
  // wait for an ordinary thread that took an interrupt its register write raised.
  platform::PriorityInheritingMutex lock_;
  PKINTERRUPT interrupt_ = nullptr;
};

}  // namespace platform::pci
