#pragma once
// The part every miniport of the adapter shares: port-class unknown, the
// miniport interface, and its tie to the adapter (a reference, dropped when the
// miniport closes or goes).

#include "WDM/UnknownBase.h"
#include "platform/portcls/PortClass.h"

class KSAdapter;

class AdapterMiniport : public IMiniport, public CUnknown {
 public:
  AdapterMiniport() : CUnknown(nullptr) {}
  QUVO_IMPLEMENT_UNKNOWN

  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
  NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORT port) override;

  KSAdapter* Adapter() const { return fAdapter; }

 protected:
  ~AdapterMiniport() override;
  void AttachAdapter(KSAdapter* adapter);
  void DetachAdapter();

 private:
  KSAdapter* fAdapter = nullptr;
};
