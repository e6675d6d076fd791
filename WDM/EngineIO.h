#pragma once
// The running pacing implementation of an audio engine, paced by the
// device's interrupt or by a real-time thread as the properties ask: made and
// started when audio may run, stopped and deleted again, each under the
// engine's mutex.

#include <utility>

#include "WDM/public/ClientRecords.h"

template <typename IO>
class EngineIO {
 public:
  EngineIO() = default;
  ~EngineIO() { Stop(); }
  EngineIO(const EngineIO&) = delete;
  EngineIO& operator=(const EngineIO&) = delete;

  IO* Get() const { return fIO; }
  // Makes an `InterruptPaced` or a `TimerPaced` from (`device`..., `properties`) and starts it.
  template <typename InterruptPaced, typename TimerPaced, typename... Device>
  void Start(const AudioEngineProperties& properties, Device&... device) {
    if (properties.fEnableHWAudioInterrupts != 0) {
      fIO = new InterruptPaced(device..., properties);
    } else {
      fIO = new TimerPaced(device..., properties);
    }
    if (fIO) fIO->Start();
  }
  void Stop() {
    if (auto* io = std::exchange(fIO, nullptr)) {
      io->Stop();
      delete io;
    }
  }

 private:
  IO* fIO = nullptr;
};
