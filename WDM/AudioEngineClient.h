#pragma once
// What an engine feeds every period, and tells of the periods it lost, and the
// receiver of data from the device side. Engine buffers are planar: channel c
// starts at c x frames-per-callback.

#include <cstdint>

#include "WDM/public/ClientRecords.h"
#include "platform/base/WindowsTypes.h"

class AudioEngineClient {
 public:
  // The engine's input of one period: 32-bit samples, the 24-bit value in
  // the upper three bytes; `inputBegan` as in ExchangedPeriod.
  virtual void AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* input, LONGLONG inputBegan) = 0;
  // The client adds its share to the engine's output mix: 24-bit values in 32-bit integers.
  virtual void AudioOutputCallback(ULONGLONG timeStamp, std::int32_t* output) = 0;
  // The engine's properties changed; the engine has already dropped the client.
  virtual void AudioEnginePropertiesChanged() = 0;
  // The engine is about to feed the client, at the properties it has now
  // (unset ones at their defaults), under the engine's lock: they hold until
  // the client's first period, and a change after that reaches the client as
  // AudioEnginePropertiesChanged. A client sizes its periods from these, never
  // from a read of its own before, which a change may have overtaken. False
  // keeps the client out. The engine asks only a client it does not feed.
  virtual bool AudioEngineJoining(const AudioEngineProperties& /*properties*/) { return true; }

  // The periods the engine lost, told in its period path under the client
  // spin lock. A client that keeps no account of them leaves these as they are.
  // `periods` periods of the interface's clock reach no client: their input
  // never came, or the engine was held up past them. None of their callbacks ran.
  virtual void AudioPeriodsSkipped(ULONGLONG /*timeStamp*/, ULONG /*periods*/) {}
  // The period whose output callbacks just ran is lost after all: its input
  // never came, and no input callback follows. The output was written in time.
  virtual void AudioInputLost(ULONGLONG /*timeStamp*/) {}
  // The output the clients gave in the period running now reached the
  // interface after it had begun to play it; the period goes on as usual.
  virtual void AudioOutputLate(ULONGLONG /*timeStamp*/) {}

 protected:
  ~AudioEngineClient() = default;
};

class InputSink {
 public:
  virtual void DataReceived(const void* data, ULONGLONG length) = 0;

 protected:
  ~InputSink() = default;
};
