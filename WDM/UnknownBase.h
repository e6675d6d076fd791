#pragma once
// The port-class unknown base of the adapter, miniports and streams: a
// non-delegating unknown with its count (0 at construction) and an outer
// unknown that the object's IUnknown methods forward to when it is aggregated.

#include <atomic>

#include "WDM/PoolAllocation.h"
#include "platform/portcls/Unknown.h"

class CUnknown : public INonDelegatingUnknown, public PoolObject {
 public:
  explicit CUnknown(PUNKNOWN outerUnknown) : fOuterUnknown(outerUnknown) {}
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

 protected:
  virtual ~CUnknown() = default;
  PUNKNOWN OuterUnknown() const { return fOuterUnknown; }

 private:
  std::atomic<LONG> fRefCount{0};
  PUNKNOWN fOuterUnknown;
};

// IUnknown of a class derived from CUnknown: forwards to the outer unknown when
// aggregated, else to the object's own non-delegating unknown.
#define QUVO_IMPLEMENT_UNKNOWN                                                       \
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {                     \
    return OuterUnknown() ? OuterUnknown()->QueryInterface(iid, object)             \
                          : NonDelegatingQueryInterface(iid, object);               \
  }                                                                                  \
  ULONG AddRef() override { return OuterUnknown() ? OuterUnknown()->AddRef() : NonDelegatingAddRef(); } \
  ULONG Release() override { return OuterUnknown() ? OuterUnknown()->Release() : NonDelegatingRelease(); }
