/*
 * Lays out in memory what a driver and its port hand each other as raw pointers, so field order,
 * widths and padding are a binary contract that the size assertions hold in place. A filter
 * descriptor leads to arrays of pins, nodes and connections; a pin leads to its data ranges, and
 * automation tables lead to property items whose handlers take a request record. Formats and
 * ranges share one 64-byte header, and the longer records put it first, so a pointer to the header
 * also reaches the rest.
 */
#pragma once
// Kernel-streaming records and constants that filter descriptions, format
// negotiation and property requests use: data formats and ranges, wave
// formats, pin, node, connection and filter descriptors, automation tables,
// stream states and positions. Sizes are the x64 ones drivers are built against.

#include <cstddef>
#include <cstdint>

#include "platform/base/Guid.h"
#include "platform/kernel/KernelTypes.h"
#include "platform/pci/Dma.h"
#include "platform/portcls/Unknown.h"

// ---- identifiers ----------------------------------------------------------

inline constexpr GUID KSDATAFORMAT_TYPE_AUDIO = {
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The first field is the wave format tag, 1 as in WAVE_FORMAT_PCM; the remaining fields are the
// same as in KSDATAFORMAT_TYPE_AUDIO.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_ANALOG = {
    0x6DBA3190, 0x67BD, 0x11CF, {0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = {
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSDATAFORMAT_TYPE_MUSIC = {
    0xE725D360, 0x62CC, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI = {
    0x1D262760, 0xE957, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI_BUS = {
    0x2CA15FA0, 0x6CFE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSMUSIC_TECHNOLOGY_PORT = {
    0x86C92E60, 0x62E8, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSCATEGORY_AUDIO = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSCATEGORY_RENDER = {
    0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSCATEGORY_CAPTURE = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSNODETYPE_SPEAKER = {
    0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSNODETYPE_LINE_CONNECTOR = {
    0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSNODETYPE_DAC = {0x507AE360, 0xC554, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr GUID KSNODETYPE_ADC = {0x4D837FE0, 0xC555, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr GUID KSNODETYPE_SYNTHESIZER = {
    0xDFF220F3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSPROPSETID_Audio = {
    0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID KSAUDFNAME_MIDI = {0x185FEDF9, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};

// ---- formats and ranges ---------------------------------------------------

struct alignas(8) KSDATAFORMAT {
  // Bytes of the whole record, header included, so it tells a reader how much follows: a bare MIDI
  // format says 64, a PCM one with a WAVEFORMATEX says 82.
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;
static_assert(sizeof(KSDATARANGE) == 64);

// The fields add up to 64 + 5 * 4 = 84 bytes; the 8-byte alignment inherited from the header
// rounds that up to 88. Without the alignas the record would end at 84 and fail the assertion
// below.
struct KSDATARANGE_AUDIO {
  KSDATARANGE DataRange;
  ULONG MaximumChannels;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
};
static_assert(sizeof(KSDATARANGE_AUDIO) == 88);

// Padded like the audio range: 64 + 16 + 3 * 4 = 92, rounded up to 96.
struct KSDATARANGE_MUSIC {
  KSDATARANGE DataRange;
  GUID Technology;
  ULONG Channels;
  ULONG Notes;
  ULONG ChannelMask;
};
static_assert(sizeof(KSDATARANGE_MUSIC) == 96);

inline constexpr USHORT WAVE_FORMAT_PCM = 1;
inline constexpr USHORT WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// Packed because natural alignment would round the 18 bytes up to 20 and shift what follows in the
// extensible form. For PCM the fields depend on each other: stereo at 48000 Hz in 32-bit
// containers has nBlockAlign 2 * 4 = 8 and nAvgBytesPerSec 48000 * 8 = 384000.
struct WAVEFORMATEX {
  USHORT wFormatTag;
  USHORT nChannels;
  ULONG nSamplesPerSec;
  ULONG nAvgBytesPerSec;
  USHORT nBlockAlign;
  USHORT wBitsPerSample;
  // Bytes that follow this record; the extensible form adds 40 - 18 = 22.
  USHORT cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

#pragma pack(push, 1)
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  // May be less than wBitsPerSample, which is then the container: 24 valid bits in a 32-bit sample
  // still take 4 bytes in nBlockAlign.
  USHORT wValidBitsPerSample;
  ULONG dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

// A data format followed directly by its wave format, as pins exchange them.
struct KSDATAFORMAT_WAVEFORMATEX {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEX WaveFormatEx;
};
struct KSDATAFORMAT_WAVEFORMATEXTENSIBLE {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEXTENSIBLE WaveFormatExt;
};
// The size a format of the first kind declares: the record without its tail padding.
inline constexpr ULONG kWaveFormatExDataFormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
// 64 + 18 = 82, whereas sizeof the combined record is 88 because of its 8-byte alignment.
static_assert(kWaveFormatExDataFormatSize == 82);
static_assert(offsetof(KSDATAFORMAT_WAVEFORMATEX, WaveFormatEx) == 64);
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) == 104);

inline constexpr ULONG KSAUDIO_SPEAKER_MONO = 0x4;
inline constexpr ULONG KSAUDIO_SPEAKER_STEREO = 0x3;
// No bit set: the channels are not assigned to speaker positions.
inline constexpr ULONG KSAUDIO_SPEAKER_DIRECTOUT = 0;
inline constexpr ULONG KSAUDIO_SPEAKER_GROUND_FRONT_LEFT = 0x80000000;

// ---- properties -----------------------------------------------------------

inline constexpr ULONG KSPROPERTY_TYPE_GET = 0x1;
inline constexpr ULONG KSPROPERTY_TYPE_SET = 0x2;
inline constexpr ULONG KSPROPERTY_AUDIO_CHANNEL_CONFIG = 3;
// The same bits as the verbs, so an item's Flags can be tested directly against a request's Verb.
inline constexpr ULONG PCPROPERTY_ITEM_FLAG_GET = KSPROPERTY_TYPE_GET;
inline constexpr ULONG PCPROPERTY_ITEM_FLAG_SET = KSPROPERTY_TYPE_SET;

// Declared ahead because the two records refer to each other: a request points at its item, and an
// item holds a handler that takes a request.
struct PCPROPERTY_ITEM;
struct IRP;

struct PCPROPERTY_REQUEST {
  PUNKNOWN MajorTarget;
  PUNKNOWN MinorTarget;
  // KSFILTER_NODE when the request is not aimed at a node.
  ULONG Node;
  const PCPROPERTY_ITEM* PropertyItem;
  ULONG Verb;
  ULONG InstanceSize;
  PVOID Instance;
  ULONG ValueSize;
  PVOID Value;
  IRP* Irp;
};
using PPCPROPERTY_REQUEST = PCPROPERTY_REQUEST*;
using PCPFNPROPERTY_HANDLER = NTSTATUS (*)(PPCPROPERTY_REQUEST request);

struct PCPROPERTY_ITEM {
  // A pointer, so sets are matched by comparing the GUIDs it leads to, not the addresses.
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
  PCPFNPROPERTY_HANDLER Handler;
};
static_assert(sizeof(PCPROPERTY_ITEM) == 24);

struct PCAUTOMATION_TABLE {
  // The stride of the Properties array. Walk the table by this value rather than by
  // sizeof(PCPROPERTY_ITEM), since a driver may append fields of its own to each item.
  ULONG PropertyItemSize;
  ULONG PropertyCount;
  const PCPROPERTY_ITEM* Properties;
  ULONG MethodItemSize;
  ULONG MethodCount;
  const void* Methods;
  ULONG EventItemSize;
  ULONG EventCount;
  const void* Events;
  ULONG Reserved;
};
using PPCAUTOMATION_TABLE = const PCAUTOMATION_TABLE*;

// ---- filter descriptions ---------------------------------------------------

enum KSPIN_DATAFLOW : ULONG { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION : ULONG {
  KSPIN_COMMUNICATION_NONE = 0,
  KSPIN_COMMUNICATION_SINK = 1,
  KSPIN_COMMUNICATION_SOURCE = 2,
  KSPIN_COMMUNICATION_BOTH = 3,
  KSPIN_COMMUNICATION_BRIDGE = 4,
};
inline constexpr ULONG KSINSTANCE_INDETERMINATE = 0xFFFFFFFF;
// Stands for the filter itself in a connection. It has the same value as KSINSTANCE_INDETERMINATE,
// but the two belong to different fields: a node number here, an instance count there.
inline constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};

struct KSPIN_DESCRIPTOR {
  ULONG InterfacesCount;
  const KSIDENTIFIER* Interfaces;
  ULONG MediumsCount;
  const KSIDENTIFIER* Mediums;
  ULONG DataRangesCount;
  // An array of pointers to range headers; the record behind each may be longer, as its FormatSize
  // tells.
  const PKSDATARANGE* DataRanges;
  // Seen from the filter: data flowing out of it is capture, which is how MidiPorts and
  // MidiPin::Open tell an input port from an output port.
  KSPIN_DATAFLOW DataFlow;
  KSPIN_COMMUNICATION Communication;
  const GUID* Category;
  const GUID* Name;
  struct {
    ULONG ConstrainedDataRangesCount;
    PKSDATARANGE* ConstrainedDataRanges;
  } Reserved;
};

struct PCPIN_DESCRIPTOR {
  ULONG MaxGlobalInstanceCount;
  // MidiPin::Open refuses a new pin once this many are open on the port: with 1 the second open
  // fails, with 0 the first does. KSINSTANCE_INDETERMINATE lifts the limit.
  ULONG MaxFilterInstanceCount;
  ULONG MinFilterInstanceCount;
  PPCAUTOMATION_TABLE AutomationTable;
  KSPIN_DESCRIPTOR KsPinDescriptor;
};
// 24 bytes up to the inner descriptor (three counts, 4 of padding, one pointer) and 88 for the
// descriptor itself.
static_assert(sizeof(PCPIN_DESCRIPTOR) == 112);

struct PCNODE_DESCRIPTOR {
  ULONG Flags;
  PPCAUTOMATION_TABLE AutomationTable;
  const GUID* Type;
  const GUID* Name;
};
static_assert(sizeof(PCNODE_DESCRIPTOR) == 32);

// Data runs from the first pair to the second. Where a node is KSFILTER_NODE, the pin number
// beside it is one of the filter's own pins.
struct PCCONNECTION_DESCRIPTOR {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
};
static_assert(sizeof(PCCONNECTION_DESCRIPTOR) == 16);

struct PCFILTER_DESCRIPTOR {
  ULONG Version;
  PPCAUTOMATION_TABLE AutomationTable;
  // The stride of the Pins array, as NodeSize is that of Nodes.
  ULONG PinSize;
  ULONG PinCount;
  const PCPIN_DESCRIPTOR* Pins;
  ULONG NodeSize;
  ULONG NodeCount;
  const PCNODE_DESCRIPTOR* Nodes;
  ULONG ConnectionCount;
  const PCCONNECTION_DESCRIPTOR* Connections;
  ULONG CategoryCount;
  const GUID* Categories;
};
using PPCFILTER_DESCRIPTOR = PCFILTER_DESCRIPTOR*;

// ---- streaming --------------------------------------------------------------

enum KSSTATE : ULONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };

struct KSAUDIO_POSITION {
  ULONGLONG PlayOffset;
  ULONGLONG WriteOffset;
};
using PKSAUDIO_POSITION = KSAUDIO_POSITION*;

struct KSRTAUDIO_HWLATENCY {
  // In bytes, unlike the two delays below, which are in units of 100 ns: a delay of 10000 is 1 ms.
  ULONG FifoSize;
  ULONG ChipsetDelay;
  ULONG CodecDelay;
};
using PKSRTAUDIO_HWLATENCY = KSRTAUDIO_HWLATENCY*;

struct KSRTAUDIO_HWREGISTER {
  PVOID Register;
  ULONG Width;
  ULONGLONG Numerator;
  ULONGLONG Denominator;
  ULONG Accuracy;
};
using PKSRTAUDIO_HWREGISTER = KSRTAUDIO_HWREGISTER*;

// Declared in Dma.h; checked here with the other x64 layouts.
static_assert(sizeof(DEVICE_DESCRIPTION) == 40);
