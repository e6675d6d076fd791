#pragma once
// The records the settings service hands to the kernel driver through its
// 'KERN' client.

#include <cstdint>

// -1 leaves a field unchanged.
struct AudioEngineProperties {
  std::int32_t fClockLocked = -1;
  std::int32_t fDMAEnabled = -1;
  std::int32_t fEnableHWAudioInterrupts = -1;
  std::int32_t fCurrentSamplingRate = -1;
  std::int32_t fConfiguredSamplingRate = -1;
  std::int32_t fComputerInCalcCh = -1;
  std::int32_t fComputerInNumCh = -1;
  std::int32_t fComputerOutCalcCh = -1;
  std::int32_t fComputerOutNumCh = -1;
  std::int32_t fSampleFramesPerCallback = -1;
  std::int32_t fInSafetyOffset = -1;
  std::int32_t fOutSafetyOffset = -1;
};
static_assert(sizeof(AudioEngineProperties) == 48);

inline constexpr int kChannelNameCount = 128;
inline constexpr int kChannelNameSize = 64;

// The computer's input channel names, then its output channel names; each a
// zero-terminated UTF-8 text.
struct ChannelNames {
  char inputs[kChannelNameCount][kChannelNameSize];
  char outputs[kChannelNameCount][kChannelNameSize];
};
static_assert(sizeof(ChannelNames) == 16384);

// The time-code reader's settings.
struct SmpteProperties {
  std::int32_t inputChannel = 0;
  std::int32_t frameRateTimes100 = 0;
  std::int32_t frameRateTimes1001 = 0;
  std::int32_t dropFrame = 0;
  std::int32_t freewheel = 0;
  std::int32_t stopFreewheelCount = 0;
  std::int32_t autoDetect = 0;
};
static_assert(sizeof(SmpteProperties) == 28);

// Events a client's callback receives.
enum : std::uint32_t {
  kClientEventHTTPResponse = 0,
  kClientEventAdapterStopping = 1,
  kClientEventEnginePropertiesChanged = 2,
  kClientEventChannelNamesChanged = 3,
  kClientEventSmpteFormatChanged = 4,
};

// Selector of GetAudioEngineProperty: the interface's bus mode (2 and 3 are
// the two USB modes, 0 is Thunderbolt).
inline constexpr std::uint32_t kBusModeSelector = 3;
