#pragma once
// The miniports the adapter installs. Their streaming comes with the WaveRT,
// MIDI and time-code parts; here they carry their setup.

#include "WDM/AdapterMiniport.h"
#include "WDM/SubdeviceDescriptors.h"

class CQuvoWaveRT : public AdapterMiniport {
 public:
  void Setup(KSAdapter* adapter, ULONG channelCount, ULONG firstChannel, const WaveRTSubdeviceDescriptor* descriptor,
             bool speaker);
  // Detaches the miniport from the adapter.
  void Close();

  ULONG ChannelCount() const { return fChannelCount; }
  ULONG FirstChannel() const { return fFirstChannel; }
  const WaveRTSubdeviceDescriptor* Descriptor() const { return fDescriptor; }
  bool IsSpeaker() const { return fSpeaker; }

 protected:
  ~CQuvoWaveRT() override;

 private:
  ULONG fChannelCount = 0;
  ULONG fFirstChannel = 0;
  const WaveRTSubdeviceDescriptor* fDescriptor = nullptr;
  bool fSpeaker = false;
};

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
