#include "WDM/UnknownBase.h"

// IUnknown needs an interface that is an IUnknown: each derived class answers it
// with its primary interface, so the base itself answers nothing.
NTSTATUS CUnknown::NonDelegatingQueryInterface(REFIID, PVOID* object) {
  if (object) *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(fRefCount.fetch_add(1) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG left = fRefCount.fetch_sub(1) - 1;
  if (left == 0) {
    // Releases from inside the destructor must not delete again.
    fRefCount.store(1);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}
