#include "platform/pci/Interrupt.h"

#include <algorithm>

#include "platform/kernel/InterruptDelivery.h"
#include "platform/kernel/Irql.h"
#include "platform/pci/PciBus.h"

namespace platform::pci {

void InterruptLine::Connect(PKINTERRUPT interrupt) {
  std::lock_guard guard(lock_);
  interrupt_ = interrupt;
}

void InterruptLine::Disconnect() {
  std::lock_guard guard(lock_);
  interrupt_ = nullptr;
}

void InterruptLine::Deliver() {
  std::lock_guard guard(lock_);
  if (!interrupt_) return;
  // The deferred calls the service routine queues run on this thread when the
  // scope ends, below the interrupt's level but with the line still held, so
  // a disconnect also waits for them.
  kernel::InterruptDeliveryScope delivery;
  KIRQL old = KeAcquireInterruptSpinLock(interrupt_);
  interrupt_->ServiceRoutine(interrupt_, interrupt_->ServiceContext);
  KeReleaseInterruptSpinLock(interrupt_, old);
}

}  // namespace platform::pci

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interrupt, PKSERVICE_ROUTINE routine, PVOID context, PKSPIN_LOCK, ULONG vector,
                            KIRQL, KIRQL, KINTERRUPT_MODE, BOOLEAN, KAFFINITY, BOOLEAN) {
  *interrupt = nullptr;
  auto function = platform::pci::PciBus::Instance().FunctionOfVector(vector);
  if (!function || !routine) return STATUS_INVALID_PARAMETER;
  auto* connected = new KINTERRUPT;
  connected->ServiceRoutine = routine;
  connected->ServiceContext = context;
  connected->Vector = vector;
  function->Line()->Connect(connected);
  *interrupt = connected;
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interrupt) {
  if (!interrupt) return;
  // Disconnecting waits for a service routine that is running.
  if (auto function = platform::pci::PciBus::Instance().FunctionOfVector(interrupt->Vector)) {
    function->Line()->Disconnect();
  }
  delete interrupt;
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
  KIRQL old = KeAcquireInterruptSpinLock(interrupt);
  BOOLEAN result = routine(context);
  KeReleaseInterruptSpinLock(interrupt, old);
  return result;
}

KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT interrupt) {
  KIRQL old;
  KeRaiseIrql(std::max(KeGetCurrentIrql(), kDeviceIrql), &old);
  interrupt->Lock.lock();
  return old;
}

void KeReleaseInterruptSpinLock(PKINTERRUPT interrupt, KIRQL oldIrql) {
  interrupt->Lock.unlock();
  KeLowerIrql(oldIrql);
}
