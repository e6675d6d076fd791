#pragma once
// The part the adapter's MIDI miniports share: port-class unknown, the MIDI
// miniport interface, the MIDI filter description, the port it was
// initialised with, and its tie to the adapter (a reference from its setup).

#include "WDM/KSDescription.h"
#include "WDM/UnknownBase.h"
#include "platform/portcls/Midi.h"

class KSAdapter;

class AdapterMiniport : public IMiniportMidi, public CUnknown {
 public:
  AdapterMiniport() : CUnknown(nullptr) {}
  QUVO_IMPLEMENT_UNKNOWN

  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
  NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORT port) override;
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  void Service() override {}

  KSAdapter* Adapter() const { return fAdapter; }
  // Asks the port to read the group's streams; nothing before Init.
  void NotifyPort(PSERVICEGROUP group);

 protected:
  ~AdapterMiniport() override;
  void AttachAdapter(KSAdapter* adapter);
  virtual bool DescribesCapture() const = 0;

 private:
  KSAdapter* fAdapter = nullptr;
  IPortMidi* fPort = nullptr;
  MidiFilterDescription fDescription{};
  bool fDescribed = false;
};
