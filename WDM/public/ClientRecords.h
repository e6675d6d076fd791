#pragma once
// The client requests of a connection (the request code of a call-method
// record) and their records, shared by the driver and the client library.
// Layouts are the same for 32-bit and 64-bit callers.

#include <cstddef>
#include <cstdint>

// Four-character codes: the first character is the most significant byte.
constexpr std::uint32_t FourCharCode(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr std::uint32_t kClientTypeASIO = FourCharCode("IOIO");
inline constexpr std::uint32_t kClientTypeKernel = FourCharCode("KERN");
inline constexpr std::uint32_t kClientTypeHTTP = FourCharCode("HTTP");
inline constexpr std::uint32_t kClientTypeTemporary = FourCharCode("TEMP");

enum ClientRequest : std::uint32_t {
  kSetAudioEngineProperty = 0,
  kGetAudioEngineProperty = 1,
  kSendDeviceCommand = 2,
  kGetUID = 3,
  kCreateAudioBuffer = 4,
  kSetRunChannels = 5,
  kFreeAudioBuffer = 6,
  kEnableHTTPResponses = 7,
  kDisableHTTPResponses = 8,
  kSetAudioEngineProperties = 9,
  kGetAudioEngineProperties = 10,
  kSetChannelNames = 11,
  kGetChannelNames = 12,
  kSetSmpteProperties = 13,
  kGetSmpteProperties = 14,
};
inline constexpr std::uint32_t kLastClientRequest = kGetSmpteProperties;

// Property 2 of kSetAudioEngineProperty / selector 2 of kGetAudioEngineProperty.
inline constexpr std::uint32_t kPropertyRunState = 2;
inline constexpr std::uint32_t kSelectorConnectionMode = 3;
// Selector 4: the input history the driver keeps for the client's run
// (SharedAudioBuffer::HistoryOffset), its period length and the input
// channels it copies in one answer, 0 when it keeps none. Fixed from the
// run's start to its stop.
inline constexpr std::uint32_t kSelectorInputHistory = 4;
struct InputHistoryShape {
  std::uint32_t frames = 0;
  std::uint32_t inputs = 0;
};
constexpr std::uint32_t InputHistoryAnswer(InputHistoryShape shape) { return shape.frames << 16 | shape.inputs; }
constexpr InputHistoryShape InputHistoryOf(std::uint32_t answer) { return {answer >> 16, answer & 0xFFFF}; }
// Selector 5: the frames per period the client's run joined the engine at, 0
// while it does not run (stopped, or dropped by a change of the engine's
// properties). A program that sized its periods from properties it read
// before the run learns here whether the engine still had them when the run
// joined it; any later change drops the run and says so
// (kEnginePropertiesChanged).
inline constexpr std::uint32_t kSelectorRunFrames = 5;
// Property 6 of kSetAudioEngineProperty, value 1, before kCreateAudioBuffer:
// the program's event-time word is followed by a period-time word
// (SharedAudioBuffer::PeriodTimeWord), which the driver writes for every
// period it hands over from then on; 0 (the default) leaves it unwritten.
inline constexpr std::uint32_t kPropertyPeriodTimes = 6;
// Property 8 of kSetAudioEngineProperty, value 1: the program marks each
// half's output written (SharedAudioBuffer::OutputWrittenOffset) from its
// next run on; 0 (the default): it does not. Selector 8 of
// kGetAudioEngineProperty: 1 when the driver reads the marks for the
// client's run, 0 when it does not (not asked, an engine that plays every
// half as it is, or no room in the half). Fixed from the run's start to its stop.
inline constexpr std::uint32_t kPropertyOutputMarks = 8;

// -1 in any field of a set request leaves it unchanged.
struct AudioEngineProperties {
  std::int32_t fClockLocked;
  std::int32_t fDMAEnabled;
  std::int32_t fEnableHWAudioInterrupts;
  std::int32_t fCurrentSamplingRate;
  std::int32_t fConfiguredSamplingRate;
  std::int32_t fComputerInCalcCh;
  std::int32_t fComputerInNumCh;
  std::int32_t fComputerOutCalcCh;
  std::int32_t fComputerOutNumCh;
  std::int32_t fSampleFramesPerCallback;
  std::int32_t fInSafetyOffset;
  std::int32_t fOutSafetyOffset;
};
inline constexpr AudioEngineProperties kUnchangedProperties{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

struct SmpteProperties {
  std::int32_t inputChannel;
  std::int32_t frameRateTimes100;
  std::int32_t frameRateTimes1001;
  std::int32_t dropFrame;
  std::int32_t freewheel;
  std::int32_t freewheelStopCount;
  std::int32_t autoDetect;
};

inline constexpr std::uint32_t kChannelNamesSize = 16384;
inline constexpr std::uint32_t kChannelNameCount = 128;
inline constexpr std::uint32_t kChannelNameLength = 64;

struct ChannelNames {
  char inputs[kChannelNameCount][kChannelNameLength];
  char outputs[kChannelNameCount][kChannelNameLength];
};

inline constexpr std::uint32_t kSendDeviceCommandArgsSize = 4096;
inline constexpr std::uint32_t kMaxDeviceCommandPayload = kSendDeviceCommandArgsSize - 8;

// The device command that carries one HTTP proxy packet to the interface.
inline constexpr std::uint8_t kHTTPProxyDeviceCommand = 128;

struct SendDeviceCommandArgs {
  std::uint32_t command;  // only the low 8 bits are sent
  std::uint32_t payloadLength;
  std::uint8_t payload[kMaxDeviceCommandPayload];
};

struct CreateAudioBufferArgs {
  std::uint64_t event;
  std::uint64_t buffer;        // the 8 MiB shared audio buffer
  std::uint64_t bufferSwitch;  // u32 buffer-switch word
  std::uint64_t eventTime;     // 8-byte event-time word
};

struct EnableHTTPResponsesArgs {
  std::uint64_t event;
  std::uint32_t slotCount;  // HTTPResponseRing::kReaderTellsItsPlace may be added to it
  std::uint32_t ringSize;
  std::uint64_t ring;
  std::uint64_t writeIndex;  // u32 write-index word (HTTPResponseRing::IndexWords with kReaderTellsItsPlace)
};

struct RunChannelsArgs {
  std::int32_t inputs;
  std::int32_t outputs;
};

struct SetAudioEnginePropertyArgs {
  std::uint32_t property;
  std::int32_t value;
};

struct GetAudioEnginePropertyReply {
  std::uint32_t status;
  std::uint32_t value;
};

// The shared audio buffer: per channel two halves of 0x4000 bytes (4096 samples),
// inputs from offset 0, outputs from 0x400000.
namespace SharedAudioBuffer {
inline constexpr std::uint32_t kSize = 0x800000;
inline constexpr std::uint32_t kMaxChannels = 128;
inline constexpr std::uint32_t kChannelStride = 0x8000;
inline constexpr std::uint32_t kHalfSize = 0x4000;
inline constexpr std::uint32_t kFramesPerHalf = kHalfSize / 4;
inline constexpr std::uint32_t kOutputOffset = 0x400000;

constexpr std::uint32_t InputOffset(std::uint32_t channel, std::uint32_t half) {
  return channel * kChannelStride + half * kHalfSize;
}
constexpr std::uint32_t OutputOffset(std::uint32_t channel, std::uint32_t half) {
  return kOutputOffset + InputOffset(channel, half);
}

// The input history: a client that plays nothing leaves each input half
// beyond its first period unused, and the driver keeps there a copy of each
// period's input as well, by the period's number (its handed-over count,
// within the count's width): slot n of the history ring, n = number %
// HistorySlots(frames), is the (1 + n / 2)th period of the half n % 2 of
// each channel. A program whose audio thread woke too late for the halves
// finds the periods it missed there until the driver comes round to their
// slots again, HistorySlots(frames) periods later. Kept only when the ring
// holds at least kFewestHistorySlots periods.
inline constexpr std::uint32_t kFewestHistorySlots = 4;
constexpr std::uint32_t HistorySlots(std::uint32_t frames) {
  return frames == 0 || frames > kFramesPerHalf ? 0 : 2 * (kFramesPerHalf / frames - 1);
}
constexpr std::uint32_t HistoryOffset(std::uint32_t channel, std::uint32_t frames, std::uint32_t period) {
  const std::uint32_t slot = period % HistorySlots(frames);
  return InputOffset(channel, slot % 2) + (1 + slot / 2) * frames * std::uint32_t(sizeof(std::int32_t));
}

// The event-time word, as the driver writes it in one 8-byte store, so a
// program that looks late reads it whole: the half the last period handed
// over filled, three counts of the client's periods, and whether the driver
// is exchanging the other half now. A period the interface's clock ran for a
// running client is either handed over (its input copied into a half, the
// buffer-switch word set and the event signalled) or not: its input never
// came, or the engine was held up past it, and the program hears nothing of
// it but this count. Of the periods handed over, those whose output reached
// the interface after it had begun to play it are counted too. Each count
// starts at 0 when the client opens and wraps at its width; a program takes
// the differences between two looks. 0 until the first period.
//
// The exchange mark is set from the moment the driver takes a period's
// output from the half after the one named until it has written the
// period's input there; it is set before the driver touches the half and
// cleared with the count that hands the half over. A program that processed
// the older half (the one the driver exchanges next) and then finds the word
// as it was, unmarked, knows the half stayed whole while it read and wrote it.
struct PeriodCounts {
  std::uint32_t half = 0;           // bit 0
  std::uint32_t handedOver = 0;     // bits 2 to 31
  std::uint32_t notHandedOver = 0;  // bits 32 to 51
  std::uint32_t playedLate = 0;     // bits 52 to 63
  bool exchanging = false;          // bit 1
  bool operator==(const PeriodCounts&) const = default;
};
inline constexpr unsigned kHandedOverBits = 30;
inline constexpr unsigned kNotHandedOverBits = 20;
inline constexpr unsigned kPlayedLateBits = 12;
inline constexpr unsigned kHandedOverShift = 2;
inline constexpr unsigned kNotHandedOverShift = kHandedOverShift + kHandedOverBits;
inline constexpr unsigned kPlayedLateShift = kNotHandedOverShift + kNotHandedOverBits;

constexpr std::uint64_t CountMask(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }
constexpr std::uint64_t PeriodWord(const PeriodCounts& counts) {
  return (counts.half & 1) | std::uint64_t{counts.exchanging} << 1 |
         (counts.handedOver & CountMask(kHandedOverBits)) << kHandedOverShift |
         (counts.notHandedOver & CountMask(kNotHandedOverBits)) << kNotHandedOverShift |
         (counts.playedLate & CountMask(kPlayedLateBits)) << kPlayedLateShift;
}
constexpr PeriodCounts PeriodCountsOf(std::uint64_t word) {
  return {std::uint32_t(word & 1), std::uint32_t(word >> kHandedOverShift & CountMask(kHandedOverBits)),
          std::uint32_t(word >> kNotHandedOverShift & CountMask(kNotHandedOverBits)),
          std::uint32_t(word >> kPlayedLateShift & CountMask(kPlayedLateBits)), (word >> 1 & 1) != 0};
}
// The period-time word, written whole before the period word that hands its
// period over: the performance-counter time (100-ns ticks) at which the
// interface began the period's input, so a program can tell how many of the
// interface's frames lay between two periods whatever its own thread's
// wake-ups, and the low bits of the period's handed-over count, which tell
// whose time it holds. Time 0: the driver did not know it.
inline constexpr unsigned kPeriodTimeBits = 56;
inline constexpr std::uint64_t kPeriodTimeMask = (std::uint64_t{1} << kPeriodTimeBits) - 1;
constexpr std::uint64_t PeriodTimeWord(std::uint32_t handedOver, std::int64_t began) {
  return std::uint64_t(handedOver & 0xFF) << kPeriodTimeBits | (began > 0 ? std::uint64_t(began) & kPeriodTimeMask : 0);
}
// The time in `word` when it is the period handed over as `handedOver`'s; else 0.
constexpr std::int64_t PeriodBegan(std::uint64_t word, std::uint32_t handedOver) {
  return word >> kPeriodTimeBits == (handedOver & 0xFF) ? std::int64_t(word & kPeriodTimeMask) : 0;
}

// The output-written word of each half, the last 8 bytes of output channel
// 0's half (beyond any period the driver reads it for). Once a callback has
// written a half's output, the program's audio thread stores there
// OutputWrittenWord of the number (the handed-over count) of the period it
// was called for. About to take the half's output for the next period in it,
// the driver finds there the period it last handed over in the half, or the
// program was late: the half holds the output of two periods before, or part
// of this one's, and the driver plays the client's last period's output
// again instead, so the audio breaks once, where it repeats, and not where
// the old output starts and again where it ends.
constexpr std::uint32_t OutputWrittenOffset(std::uint32_t half) { return OutputOffset(0, half) + kHalfSize - 8; }
constexpr std::uint64_t OutputWrittenWord(std::uint32_t period) {
  return std::uint64_t{1} << 32 | (period & CountMask(kHandedOverBits));
}
constexpr bool OutputWrittenWordFits(std::uint32_t frames) { return frames + 2 <= kFramesPerHalf; }
// How far a count of `bits` has moved on from `earlier` to `later`.
constexpr std::uint32_t CountSince(std::uint32_t later, std::uint32_t earlier, unsigned bits) {
  return std::uint32_t((later - earlier) & CountMask(bits));
}
}  // namespace SharedAudioBuffer

// The ring the driver copies an interface's HTTP proxy packets into: one packet
// a slot, the index of the slot written last in a word beside it.
namespace HTTPResponseRing {
inline constexpr std::uint32_t kSlotSize = 4096;
inline constexpr std::uint32_t kSlots = 512;
// Added to the slot count of kEnableHTTPResponses by a program whose reader
// tells the driver how far it has read: the write-index word is then followed
// by a read-index word (IndexWords), and the driver writes no slot the reader
// has not read. Without it the driver writes on whatever the reader has left.
inline constexpr std::uint32_t kReaderTellsItsPlace = 0x80000000;
// The two words of a ring whose reader tells its place; the reader stores into
// `readIndex` the slot it has read last (the write index's value at the start).
struct IndexWords {
  std::uint32_t writeIndex;
  std::uint32_t readIndex;
};
}  // namespace HTTPResponseRing

static_assert(sizeof(AudioEngineProperties) == 48);
static_assert(offsetof(AudioEngineProperties, fEnableHWAudioInterrupts) == 8);
static_assert(offsetof(AudioEngineProperties, fSampleFramesPerCallback) == 36);
static_assert(sizeof(SmpteProperties) == 28);
static_assert(sizeof(ChannelNames) == kChannelNamesSize);
static_assert(sizeof(SendDeviceCommandArgs) == kSendDeviceCommandArgsSize);
static_assert(offsetof(SendDeviceCommandArgs, payload) == 8);
static_assert(sizeof(CreateAudioBufferArgs) == 32);
static_assert(sizeof(EnableHTTPResponsesArgs) == 32);
static_assert(offsetof(EnableHTTPResponsesArgs, ring) == 16);
static_assert(sizeof(HTTPResponseRing::IndexWords) == 8);
static_assert(offsetof(HTTPResponseRing::IndexWords, readIndex) == 4);
static_assert(FourCharCode("IOIO") == 0x494F494F);
static_assert(SharedAudioBuffer::PeriodCountsOf(SharedAudioBuffer::PeriodWord({1, 0x3FFFFFFF, 0xFFFFF, 0xFFF, true})) ==
              SharedAudioBuffer::PeriodCounts{1, 0x3FFFFFFF, 0xFFFFF, 0xFFF, true});
static_assert(SharedAudioBuffer::PeriodWord({1, 0x3FFFFFFF, 0xFFFFF, 0xFFF, true}) == ~std::uint64_t{0});
static_assert(SharedAudioBuffer::PeriodBegan(SharedAudioBuffer::PeriodTimeWord(0x1234, 987654321), 0x34) == 987654321);
static_assert(SharedAudioBuffer::PeriodBegan(SharedAudioBuffer::PeriodTimeWord(0x1234, 987654321), 0x35) == 0);
