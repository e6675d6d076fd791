#pragma once
// The miniport of one WaveRT subdevice: it hands port class the subdevice's
// filter description, answers format negotiation, checks proposed formats,
// creates the streams (a converting stereo stream for a stereo pair, a plain
// multichannel stream at the engine's rate) and owns the channel-configuration
// property. Audio never passes through it.

#include "WDM/KSDescription.h"
#include "WDM/SubdeviceDescriptors.h"
#include "WDM/UnknownBase.h"
#include "platform/portcls/WaveRT.h"

class KSAdapter;

class CQuvoWaveRT : public IMiniportWaveRT, public CUnknown {
 public:
  CQuvoWaveRT() : CUnknown(nullptr) {}
  QUVO_IMPLEMENT_UNKNOWN

  static NTSTATUS Create(CQuvoWaveRT** miniport);
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
  NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange, ULONG outputLength,
                                 PVOID resultFormat, PULONG resultLength) override;
  NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORT port) override;
  NTSTATUS NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG pin, BOOLEAN capture,
                     PKSDATAFORMAT format) override;
  NTSTATUS GetDeviceDescription(PDEVICE_DESCRIPTION description) override;

  NTSTATUS Setup(KSAdapter* adapter, ULONG channels, ULONG firstChannel, const WaveRTSubdeviceDescriptor* info,
                 bool speaker);
  NTSTATUS HandleChannelConfig(PPCPROPERTY_REQUEST request);
  static NTSTATUS PropertyHandlerChannelConfig(PPCPROPERTY_REQUEST request);
  // Detaches the adapter and the port (the registration failed).
  NTSTATUS Close();

  ULONG ChannelCount() const { return fChannels; }
  ULONG FirstChannel() const { return fFirstChannel; }
  const WaveRTSubdeviceDescriptor* Descriptor() const { return fInfo; }
  bool IsSpeaker() const { return fSpeaker; }
  ULONG ChannelConfig() const { return fChannelConfig; }
  KSAdapter* Adapter() const { return fAdapter; }

 protected:
  ~CQuvoWaveRT() override;

 private:
  KSAdapter* fAdapter = nullptr;
  PPORT fPort = nullptr;
  const WaveRTSubdeviceDescriptor* fInfo = nullptr;
  ULONG fChannels = 0;
  ULONG fFirstChannel = 0;
  bool fSpeaker = false;
  ULONG fChannelConfig = 0;
  KSDescription* fDescription = nullptr;
};

// STATUS_SUCCESS when the format suits a subdevice of that rate (0: any
// supported rate) and channel count, else STATUS_INVALID_PARAMETER.
NTSTATUS TestWaveFormat(PKSDATAFORMAT format, ULONG rate, ULONG channels);
// One of the six rates a stereo pair runs at.
bool IsSupportedClientRate(ULONG rate);
