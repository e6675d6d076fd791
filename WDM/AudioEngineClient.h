#pragma once
// What an engine feeds every period, and the receiver of data from the device
// side. Engine buffers are planar: channel c starts at c x frames-per-callback.

#include <cstdint>

#include "platform/base/WindowsTypes.h"

class AudioEngineClient {
 public:
  // The engine's input of one period: 32-bit samples, the 24-bit value in the upper three bytes.
  virtual void AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* input) = 0;
  // The client adds its share to the engine's output mix: 24-bit values in 32-bit integers.
  virtual void AudioOutputCallback(ULONGLONG timeStamp, std::int32_t* output) = 0;
  // The engine's properties changed; the engine has already dropped the client.
  virtual void AudioEnginePropertiesChanged() = 0;

 protected:
  ~AudioEngineClient() = default;
};

class InputSink {
 public:
  virtual void DataReceived(const void* data, ULONGLONG length) = 0;

 protected:
  ~InputSink() = default;
};
