#pragma once
// The MIDI and time-code miniports the adapter installs. Their streaming comes
// with the MIDI and time-code parts; here they carry their setup.

#include "WDM/AdapterMiniport.h"

class CQuvoMidi : public AdapterMiniport {
 public:
  void Setup(KSAdapter* adapter, bool capture);
  bool IsCapture() const { return fCapture; }

 private:
  bool fCapture = false;
};

class CQuvoMidiSync : public AdapterMiniport {
 public:
  void Setup(KSAdapter* adapter);
};
