#pragma once
// The filter descriptor of one WaveRT subdevice, built at run time because
// direction, channel count, rate and bridge-pin name differ from subdevice to
// subdevice: a streaming pin and a bridge pin, one converter node, and the two
// connections through it. Also the description of a MIDI subdevice.

#include "WDM/PoolAllocation.h"
#include "platform/portcls/KernelStreaming.h"

class KSDescription : public PoolObject {
 public:
  // rate 0: any supported rate from 44100 to 192000 Hz.
  KSDescription(bool capture, ULONG rate, ULONG channels, const GUID& name, bool speaker);
  ~KSDescription();
  KSDescription(const KSDescription&) = delete;
  KSDescription& operator=(const KSDescription&) = delete;

  PPCFILTER_DESCRIPTOR Filter() { return &fFilter; }
  bool IsCapturePin(ULONG pin) const { return pin >= fRenderPinCount; }
  bool IsValidPin(ULONG pin) const { return pin < fRenderPinCount + fCapturePinCount; }

  // Fills count pairs of pins (streaming, bridge); the streaming pin's data flow.
  UCHAR SetupPinDescriptors(ULONG count, PCPIN_DESCRIPTOR* pins, const PKSDATARANGE* ranges,
                            const PKSDATARANGE* bridgeRanges, bool capture, const GUID* name,
                            const GUID* bridgeCategory);

  ULONG fNumInCh;
  ULONG fNumOutCh;

 private:
  void SetupNodes(ULONG count, ULONG first, PCNODE_DESCRIPTOR* nodes, bool capture);
  void SetupConnections(ULONG count, ULONG first, PCCONNECTION_DESCRIPTOR* connections, bool capture);

  ULONG fRenderPinCount;
  ULONG fCapturePinCount;
  KSDATARANGE_AUDIO fCaptureRange{};
  KSDATARANGE_AUDIO fRenderRange{};
  PKSDATARANGE fCaptureRanges[1] = {};
  PKSDATARANGE fRenderRanges[1] = {};
  KSDATARANGE fBridgeRange{};
  PKSDATARANGE fBridgeRanges[1] = {};
  GUID fName;
  PCPIN_DESCRIPTOR* fPins = nullptr;
  PCNODE_DESCRIPTOR* fNodes = nullptr;
  PCCONNECTION_DESCRIPTOR* fConnections = nullptr;
  PCFILTER_DESCRIPTOR fFilter{};
};

// The description of a MIDI subdevice, in one block the MIDI miniport owns.
struct MidiFilterDescription {
  KSDATARANGE_MUSIC streamRange;
  KSDATARANGE bridgeRange;
  PKSDATARANGE streamRanges[1];
  PKSDATARANGE bridgeRanges[1];
  PCPIN_DESCRIPTOR pins[2];
  PCNODE_DESCRIPTOR node;
  PCCONNECTION_DESCRIPTOR connections[2];
  PCFILTER_DESCRIPTOR filter;
};

MidiFilterDescription* BuildMidiFilterDescription(MidiFilterDescription* block, bool capture);

// The client-visible KS sizes the descriptions give.
inline constexpr ULONG kSupportedRateMinimum = 44100;
inline constexpr ULONG kSupportedRateMaximum = 192000;
inline constexpr ULONG kMinimumBitsPerSample = 24;
inline constexpr ULONG kMaximumBitsPerSample = 32;
