/*
 * Builds the filter descriptions from which port class learns the pins, nodes and connections of a
 * wave or MIDI subdevice. A KSDescription covers one direction, with a streaming pin, a converter
 * node and a bridge pin; its pin, node and connection tables live in pool until the destructor.
 * BuildMidiFilterDescription lays the same shape out in one block the caller supplies. Both
 * results are webs of pointers into their own storage, so that storage must stay in place for as
 * long as the filter is in use.
 */
#include "WDM/KSDescription.h"

#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/wavecyc.h"

namespace {

constexpr ULONG kPinsPerDirection = 2;

const PCPROPERTY_ITEM kChannelConfigProperty = {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                                PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET,
                                                CQuvoWaveRT::PropertyHandlerChannelConfig};
// One property and no methods or events. SetupNodes hangs this table on the DAC node, so the
// channel configuration can be read and set on render filters but not on capture filters.
const PCAUTOMATION_TABLE kDacAutomation = {
    sizeof(PCPROPERTY_ITEM), 1, &kChannelConfigProperty, 0, 0, nullptr, 0, 0, nullptr, 0};

// Pool memory arrives with old contents. Zeroing it gives the descriptor fields that the setup
// functions leave alone, such as a pin's automation table, null or 0. Returns null when the pool
// is exhausted.
template <typename T>
T* AllocateZeroed(ULONG count) {
  auto* memory = static_cast<T*>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(T), kQuvoPoolTag));
  if (memory) std::memset(static_cast<void*>(memory), 0, count * sizeof(T));
  return memory;
}

template <typename T>
void FreeArray(T* memory) {
  if (memory) ExFreePoolWithTag(memory, kQuvoPoolTag);
}

void SetupBridgeRange(KSDATARANGE& range, const GUID& major, const GUID& sub) {
  range.FormatSize = sizeof(KSDATARANGE);
  range.MajorFormat = major;
  range.SubFormat = sub;
  range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
}

void SetupStreamingRange(KSDATARANGE_AUDIO& range, ULONG rate, ULONG channels) {
  range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  range.MaximumChannels = channels;
  range.MinimumBitsPerSample = kMinimumBitsPerSample;
  range.MaximumBitsPerSample = kMaximumBitsPerSample;
  // A rate of 0 leaves the whole supported span open; any other rate closes the range to that one
  // value, so 48000 gives 48000 as both minimum and maximum.
  range.MinimumSampleFrequency = rate ? rate : kSupportedRateMinimum;
  range.MaximumSampleFrequency = rate ? rate : kSupportedRateMaximum;
}

void SetupPin(PCPIN_DESCRIPTOR& pin, ULONG instances, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
              KSPIN_COMMUNICATION communication, const GUID* category, const GUID* name) {
  pin.MaxGlobalInstanceCount = instances;
  pin.MaxFilterInstanceCount = instances;
  pin.MinFilterInstanceCount = 0;
  // One range per pin, so the arrays passed as ranges need a single entry.
  pin.KsPinDescriptor.DataRangesCount = 1;
  pin.KsPinDescriptor.DataRanges = ranges;
  pin.KsPinDescriptor.DataFlow = flow;
  pin.KsPinDescriptor.Communication = communication;
  pin.KsPinDescriptor.Category = category;
  pin.KsPinDescriptor.Name = name;
}

}  // namespace

KSDescription::KSDescription(bool capture, ULONG rate, ULONG channels, const GUID& name, bool speaker)
    : fNumInCh(capture ? channels : 0),
      fNumOutCh(capture ? 0 : channels),
      fRenderPinCount(capture ? 0 : kPinsPerDirection),
      fCapturePinCount(capture ? kPinsPerDirection : 0),
      fName(name) {
  QUVO_LOG("KSDescription fNumInCh %d fNumOutCh %d\n", fNumInCh, fNumOutCh);
  SetupStreamingRange(fCaptureRange, rate, channels);
  SetupStreamingRange(fRenderRange, rate, channels);
  fCaptureRanges[0] = &fCaptureRange.DataRange;
  fRenderRanges[0] = &fRenderRange.DataRange;
  SetupBridgeRange(fBridgeRange, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG);
  fBridgeRanges[0] = &fBridgeRange;

  // Only one direction is ever asked for: one pin pair, one node, two connections.
  const ULONG directions = 1;
  fPins = AllocateZeroed<PCPIN_DESCRIPTOR>(kPinsPerDirection * directions);
  fNodes = AllocateZeroed<PCNODE_DESCRIPTOR>(directions);
  fConnections = AllocateZeroed<PCCONNECTION_DESCRIPTOR>(2 * directions);
  if (fPins) {
    // The speaker flag counts for render alone; a capture filter ends in a line connector whatever
    // the flag says.
    const GUID* bridgeCategory = !capture && speaker ? &KSNODETYPE_SPEAKER : &KSNODETYPE_LINE_CONNECTOR;
    SetupPinDescriptors(directions, fPins, capture ? fCaptureRanges : fRenderRanges, fBridgeRanges, capture, &fName,
                        bridgeCategory);
  }
  if (fNodes) SetupNodes(directions, 0, fNodes, capture);
  if (fConnections) SetupConnections(directions, 0, fConnections, capture);

  fFilter.Version = 0;
  fFilter.PinSize = sizeof(PCPIN_DESCRIPTOR);
  fFilter.PinCount = kPinsPerDirection * directions;
  fFilter.Pins = fPins;
  fFilter.NodeSize = sizeof(PCNODE_DESCRIPTOR);
  fFilter.NodeCount = directions;
  fFilter.Nodes = fNodes;
  fFilter.ConnectionCount = 2 * directions;
  fFilter.Connections = fConnections;
}

KSDescription::~KSDescription() {
  FreeArray(fPins);
  FreeArray(fNodes);
  FreeArray(fConnections);
}

// Pair n takes pin 2n for streaming and pin 2n + 1 for the bridge; SetupConnections relies on the
// same numbering. Returns the streaming pin's data flow.
UCHAR KSDescription::SetupPinDescriptors(ULONG count, PCPIN_DESCRIPTOR* pins, const PKSDATARANGE* ranges,
                                         const PKSDATARANGE* bridgeRanges, bool capture, const GUID* name,
                                         const GUID* bridgeCategory) {
  QUVO_LOG("SetupPinDescriptors count %d isCapture %s\n", count, capture ? "true" : "false");
  // The flow is seen from the filter: captured audio leaves it through the streaming pin, having
  // come in at the bridge.
  KSPIN_DATAFLOW streamFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
  KSPIN_DATAFLOW bridgeFlow = capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
  for (ULONG pair = 0; pair < count; ++pair) {
    SetupPin(pins[2 * pair], KSINSTANCE_INDETERMINATE, ranges, streamFlow, KSPIN_COMMUNICATION_SINK,
             capture ? &KSCATEGORY_CAPTURE : &KSCATEGORY_RENDER, nullptr);
    // An instance count of 0 keeps clients from opening the bridge pin, which stands for the
    // physical connector. It is also the pin that carries the endpoint's name.
    SetupPin(pins[2 * pair + 1], 0, bridgeRanges, bridgeFlow, KSPIN_COMMUNICATION_BRIDGE,
             capture ? &KSNODETYPE_LINE_CONNECTOR : bridgeCategory, name);
  }
  return static_cast<UCHAR>(streamFlow);
}

void KSDescription::SetupNodes(ULONG count, ULONG first, PCNODE_DESCRIPTOR* nodes, bool capture) {
  for (ULONG node = first; node < first + count; ++node) {
    nodes[node].Type = capture ? &KSNODETYPE_ADC : &KSNODETYPE_DAC;
    nodes[node].AutomationTable = capture ? nullptr : &kDacAutomation;
  }
}

// Each entry reads from node, from pin, to node, to pin, where a converter takes data in at its
// pin 1 and gives it out at its pin 0. For node 0, render links filter pin 0 to the node and the
// node to filter pin 1; capture runs from filter pin 1 through the node to filter pin 0.
void KSDescription::SetupConnections(ULONG count, ULONG first, PCCONNECTION_DESCRIPTOR* connections, bool capture) {
  for (ULONG direction = 0; direction < count; ++direction) {
    ULONG node = first + direction;
    ULONG streamPin = 2 * direction;
    ULONG bridgePin = streamPin + 1;
    // Data runs from the streaming pin through the converter to the bridge, or back.
    ULONG source = capture ? bridgePin : streamPin;
    ULONG sink = capture ? streamPin : bridgePin;
    connections[2 * direction] = {KSFILTER_NODE, source, node, 1};
    connections[2 * direction + 1] = {node, 0, KSFILTER_NODE, sink};
  }
}

// Fills the caller's block, which must not be null, and returns the same pointer. A block copied
// elsewhere would still point into the first one.
MidiFilterDescription* BuildMidiFilterDescription(MidiFilterDescription* block, bool capture) {
  std::memset(static_cast<void*>(block), 0, sizeof(*block));
  auto& stream = block->streamRange;
  stream.DataRange.FormatSize = sizeof(KSDATARANGE_MUSIC);
  stream.DataRange.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
  stream.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
  stream.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  stream.Technology = KSMUSIC_TECHNOLOGY_PORT;
  stream.ChannelMask = 0xFFFFFFFF;
  SetupBridgeRange(block->bridgeRange, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS);
  block->streamRanges[0] = &stream.DataRange;
  block->bridgeRanges[0] = &block->bridgeRange;
  // Any number of readers of MIDI input; one writer of MIDI output.
  ULONG streamInstances = capture ? KSINSTANCE_INDETERMINATE : 1;
  // Unlike the wave filters, the pin order turns with the direction: data enters at pin 0 and
  // leaves at pin 1 both ways. Capture thus has its bridge at 0 and its stream at 1, render the
  // reverse, and the two fixed connections below fit both.
  PCPIN_DESCRIPTOR& streaming = block->pins[capture ? 1 : 0];
  PCPIN_DESCRIPTOR& bridge = block->pins[capture ? 0 : 1];
  SetupPin(streaming, streamInstances, block->streamRanges, capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN,
           KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &KSAUDFNAME_MIDI);
  SetupPin(bridge, 0, block->bridgeRanges, capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE,
           &KSCATEGORY_AUDIO, nullptr);
  block->node.Type = &KSNODETYPE_SYNTHESIZER;
  block->connections[0] = {KSFILTER_NODE, 0, 0, 1};
  block->connections[1] = {0, 0, KSFILTER_NODE, 1};
  auto& filter = block->filter;
  filter.PinSize = sizeof(PCPIN_DESCRIPTOR);
  filter.PinCount = 2;
  filter.Pins = block->pins;
  filter.NodeSize = sizeof(PCNODE_DESCRIPTOR);
  filter.NodeCount = 1;
  filter.Nodes = &block->node;
  filter.ConnectionCount = 2;
  filter.Connections = block->connections;
  return block;
}
