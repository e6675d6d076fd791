#pragma once
// The low-latency driver interface between an audio host and a driver: the
// driver's COM interface, the records both sides exchange, the host's
// callbacks, the message selectors and the error codes. Records use the
// natural alignment of the process, as both sides are compiled together.

#include <cstdint>

#include "platform/com/Unknown.h"

using ASIOBool = std::int32_t;
inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

using ASIOError = std::int32_t;
inline constexpr ASIOError ASE_OK = 0;
inline constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

using ASIOSampleRate = double;

// A 64-bit count as two 32-bit words.
struct ASIOSamples {
  std::uint32_t hi;
  std::uint32_t lo;
};
using ASIOTimeStamp = ASIOSamples;

constexpr std::uint64_t AsioWide(const ASIOSamples& value) {
  return (static_cast<std::uint64_t>(value.hi) << 32) | value.lo;
}
constexpr ASIOSamples AsioSplit(std::uint64_t value) {
  return ASIOSamples{static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)};
}

using ASIOSampleType = std::int32_t;
inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
inline constexpr ASIOSampleType ASIOSTInt24LSB = 17;
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19;

struct ASIOClockSource {
  std::int32_t index;
  std::int32_t associatedChannel;
  std::int32_t associatedGroup;
  ASIOBool isCurrentSource;
  char name[32];
};

struct ASIOChannelInfo {
  std::int32_t channel;  // in
  ASIOBool isInput;      // in
  ASIOBool isActive;
  std::int32_t channelGroup;
  ASIOSampleType type;
  char name[32];
};

struct ASIOBufferInfo {
  ASIOBool isInput;     // in
  std::int32_t channelNum;  // in
  void* buffers[2];     // out: the two halves
};

// Flags of AsioTimeInfo.
inline constexpr std::uint32_t kSystemTimeValid = 1;
inline constexpr std::uint32_t kSamplePositionValid = 1 << 1;
inline constexpr std::uint32_t kSampleRateValid = 1 << 2;
inline constexpr std::uint32_t kSpeedValid = 1 << 3;
inline constexpr std::uint32_t kSampleRateChanged = 1 << 4;
inline constexpr std::uint32_t kClockSourceChanged = 1 << 5;

struct AsioTimeInfo {
  double speed;
  ASIOTimeStamp systemTime;
  ASIOSamples samplePosition;
  ASIOSampleRate sampleRate;
  std::uint32_t flags;
  char reserved[12];
};

// Flags of ASIOTimeCode.
inline constexpr std::uint32_t kTcValid = 1;
inline constexpr std::uint32_t kTcRunning = 1 << 1;

struct ASIOTimeCode {
  double speed;
  ASIOSamples timeCodeSamples;
  std::uint32_t flags;
  char future[64];
};

struct ASIOTime {
  std::int32_t reserved[4];
  AsioTimeInfo timeInfo;
  ASIOTimeCode timeCode;
};

struct ASIOCallbacks {
  void (*bufferSwitch)(std::int32_t doubleBufferIndex, ASIOBool directProcess);
  void (*sampleRateDidChange)(ASIOSampleRate rate);
  std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message, double* options);
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, std::int32_t doubleBufferIndex, ASIOBool directProcess);
};

// Selectors of asioMessage.
inline constexpr std::int32_t kAsioSelectorSupported = 1;
inline constexpr std::int32_t kAsioEngineVersion = 2;
inline constexpr std::int32_t kAsioResetRequest = 3;
inline constexpr std::int32_t kAsioBufferSizeChange = 4;
inline constexpr std::int32_t kAsioResyncRequest = 5;
inline constexpr std::int32_t kAsioLatenciesChanged = 6;
inline constexpr std::int32_t kAsioSupportsTimeInfo = 7;
inline constexpr std::int32_t kAsioSupportsTimeCode = 8;

// What a host learns of a driver when it initialises it; the host fills the
// version and system reference, the driver the rest.
struct ASIODriverInfo {
  std::int32_t asioVersion;
  std::int32_t driverVersion;
  char name[32];
  char errorMessage[124];
  void* sysRef;
};

// The driver, as a host sees it after creating it through COM.
struct IASIO : IUnknown {
  virtual ASIOBool init(void* sysHandle) = 0;
  virtual void getDriverName(char* name) = 0;
  virtual std::int32_t getDriverVersion() = 0;
  virtual void getErrorMessage(char* text) = 0;
  virtual ASIOError start() = 0;
  virtual ASIOError stop() = 0;
  virtual ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) = 0;
  virtual ASIOError getLatencies(std::int32_t* input, std::int32_t* output) = 0;
  virtual ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                                  std::int32_t* granularity) = 0;
  virtual ASIOError canSampleRate(ASIOSampleRate rate) = 0;
  virtual ASIOError getSampleRate(ASIOSampleRate* rate) = 0;
  virtual ASIOError setSampleRate(ASIOSampleRate rate) = 0;
  virtual ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* count) = 0;
  virtual ASIOError setClockSource(std::int32_t index) = 0;
  virtual ASIOError getSamplePosition(ASIOSamples* samples, ASIOTimeStamp* timeStamp) = 0;
  virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
  virtual ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                                  ASIOCallbacks* callbacks) = 0;
  virtual ASIOError disposeBuffers() = 0;
  virtual ASIOError controlPanel() = 0;
  virtual ASIOError future(std::int32_t selector, void* options) = 0;
  virtual ASIOError outputReady() = 0;

 protected:
  ~IASIO() = default;
};

// Where hosts find the installed drivers: one subkey per driver, with the
// values "CLSID" (braced text) and "Description".
inline constexpr const char* kAsioDriverListPath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO";
