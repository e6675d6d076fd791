/*
 * Maps part of a buffer for DMA, turning the system's call-back delivery of a scatter-gather list
 * into a wait with a time limit. The constructor takes pages from the adapter's budget, requests
 * the list and waits; ListReady delivers it, or returns it to the system if the wait has ended.
 * The destructor gives back list and pages through the adapter, which must therefore outlive this
 * object.
 */
#include "WDM/DMAScatterGatherList.h"

#include "WDM/DMAPageBuffer.h"
#include "WDM/DebugLog.h"
#include "platform/kernel/Clock.h"

// Shared by the waiting constructor and the completion routine; the last of
// the two to let go frees it.
struct DMAScatterGatherList::PendingList : PoolObject {
  enum State { kWaiting, kDelivered, kAbandoned };
  KEVENT ready;
  PSCATTER_GATHER_LIST list = nullptr;
  PDMA_ADAPTER adapter = nullptr;
  BOOLEAN writeToDevice = FALSE;
  std::atomic<int> state{kWaiting};
  // One hold for the constructor and one for ListReady, both counted before the request because
  // the call-back may run at once.
  std::atomic<int> holders{2};

  void Drop() {
    if (holders.fetch_sub(1) == 1) delete this;
  }
};

DMAScatterGatherList::DMAScatterGatherList(DMAAdapter* adapter, PMDL mdl, ULONG offset, ULONG length,
                                           bool writeToDevice)
    : fAdapter(adapter), fWriteToDevice(writeToDevice) {
  PDMA_ADAPTER system = adapter->SystemAdapter();
  if (!system || !mdl) return;
  auto* start = static_cast<UCHAR*>(MmGetMdlVirtualAddress(mdl)) + offset;
  // Counts pages touched, not just length: 4096 bytes starting 2048 into a page span 2.
  ULONG pages = PagesSpanned(reinterpret_cast<ULONG_PTR>(start), length);
  if (!adapter->TakePages(pages)) return;
  // Recorded before the steps that can still fail, so the destructor returns the pages in those
  // cases too.
  fPagesReserved = pages;

  auto* pending = new PendingList;
  if (!pending) return;
  KeInitializeEvent(&pending->ready, NotificationEvent, FALSE);
  pending->adapter = system;
  pending->writeToDevice = writeToDevice;
  NTSTATUS status = system->DmaOperations->GetScatterGatherList(system, nullptr, mdl, start, length, ListReady, pending,
                                                                writeToDevice);
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("Got error %08X from GetScatterGatherList\n", status);
    // ListReady does not run after a failed request, so its hold will never be dropped and the
    // object is deleted directly.
    delete pending;
    return;
  }
  LARGE_INTEGER timeout;
  // A negative time-out is relative to now, in 100 ns units.
  timeout.QuadPart = -kScatterGatherWaitMs * platform::kernel::kTicksPerMillisecond;
  KeWaitForSingleObject(&pending->ready, Executive, KernelMode, FALSE, &timeout);
  // Whichever side moves the state first decides who owns the list.
  int previous = pending->state.exchange(PendingList::kAbandoned);
  // The state decides, not the wait's result, so a list delivered just as the time ran out is
  // still used.
  if (previous == PendingList::kDelivered) fList = pending->list;
  pending->Drop();
}

void DMAScatterGatherList::ListReady(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context) {
  auto* pending = static_cast<PendingList*>(context);
  // Stored before the state changes, since the constructor reads it as soon as it sees kDelivered.
  pending->list = list;
  int expected = PendingList::kWaiting;
  if (pending->state.compare_exchange_strong(expected, PendingList::kDelivered)) {
    KeSetEvent(&pending->ready, IO_NO_INCREMENT, FALSE);
  } else {
    // The wait gave up: nobody will ever use this list.
    pending->adapter->DmaOperations->PutScatterGatherList(pending->adapter, list, pending->writeToDevice);
  }
  // Comes last because it may free the event and adapter pointer used above.
  pending->Drop();
}

DMAScatterGatherList::~DMAScatterGatherList() {
  if (fList) {
    PDMA_ADAPTER system = fAdapter->SystemAdapter();
    system->DmaOperations->PutScatterGatherList(system, fList, fWriteToDevice);
  }
  if (fPagesReserved) fAdapter->GiveBackPages(fPagesReserved);
}
