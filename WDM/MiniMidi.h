#pragma once
// The miniport of "TessaroMidiIn" and "TessaroMidiOut": every open pin gets a
// MIDI stream tied to the adapter's device provider.

#include "WDM/AdapterMiniport.h"

class CQuvoMidi : public AdapterMiniport {
 public:
  static NTSTATUS Create(CQuvoMidi** miniport);
  void Setup(KSAdapter* adapter, bool capture);
  bool IsCapture() const { return fCapture; }

  NTSTATUS NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG pin, BOOLEAN capture,
                     PKSDATAFORMAT format, PSERVICEGROUP* serviceGroup) override;

 protected:
  bool DescribesCapture() const override { return fCapture; }

 private:
  bool fCapture = false;
};
