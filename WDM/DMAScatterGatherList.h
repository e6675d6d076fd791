#pragma once
// A range of a page buffer mapped for DMA: the system builds the list and hands
// it to a completion routine; the constructor waits at most 30 seconds for it.
// A list that arrives after the wait gave up is put back by the completion
// itself, which never touches the abandoned object.

#include <atomic>

#include "WDM/DMAAdapter.h"

inline constexpr LONGLONG kScatterGatherWaitMs = 30000;

class DMAScatterGatherList : public PoolObject {
 public:
  DMAScatterGatherList(DMAAdapter* adapter, PMDL mdl, ULONG offset, ULONG length, bool writeToDevice);
  ~DMAScatterGatherList();
  DMAScatterGatherList(const DMAScatterGatherList&) = delete;
  DMAScatterGatherList& operator=(const DMAScatterGatherList&) = delete;

  // Null when the list could not be had.
  const SCATTER_GATHER_LIST* List() const { return fList; }

  // Link in the provider's list of lists in use.
  DMAScatterGatherList* next = nullptr;

 private:
  struct PendingList;
  static void ListReady(PDEVICE_OBJECT device, PIRP irp, PSCATTER_GATHER_LIST list, PVOID context);

  DMAAdapter* fAdapter;
  ULONG fPagesReserved = 0;
  bool fWriteToDevice;
  PSCATTER_GATHER_LIST fList = nullptr;
};
