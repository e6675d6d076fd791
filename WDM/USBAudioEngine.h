#pragma once
// The audio engine of a USB interface: once a client has started audio and the
// properties describe a locked clock at the configured rate, it starts the
// isochronous stream and then, once per period, writes the clients' output
// into the stream's staging ring and, once the chase has brought in enough
// input, gives the period's input to the clients; paced by the audio class
// interrupt or by a real-time thread scheduled from the stream's output timing.

#include "WDM/AudioEngine.h"
#include "WDM/EngineIO.h"
#include "WDM/USBProvider.h"

class USBAudioEngine final : public AudioEngine {
 public:
  class IOEngine;
  class InterruptIOEngineImpl;
  class TimerIOEngineImpl;

  // Retains the provider.
  static USBAudioEngine* Create(KSAdapter* adapter, USBProvider* provider);

  void HandleActions(ULONG actions) override;
  bool ClientStartAudio(AudioEngineClient* client) override;
  void StopAudio() override;

  void RunPeriod(ULONGLONG timeStamp, std::int32_t* mix, PeriodExchange& exchange) {
    RunClientPeriod(timeStamp, mix, exchange);
  }
  // The running pacing implementation, or null while stopped.
  IOEngine* IO() const { return fIO.Get(); }
  // After a restart, the time of the first period the stopped stream did not
  // run: the new stream's clients hear of the periods from then to its first.
  // 0 after a start of audio.
  LONGLONG LostSince() const { return fLostSince; }

 private:
  USBAudioEngine(KSAdapter* adapter, USBProvider* provider);
  void FreeRefCountedObject() override;
  void StartIO(LONGLONG lostSince = 0);

  EngineIO<IOEngine> fIO;
  USBProvider* fProvider;
  LONGLONG fLostSince = 0;
};

// The engine factory the adapter uses for interfaces on USB.
NTSTATUS CreateUSBAudioEngine(KSAdapter* adapter, DeviceProvider* provider, AudioEngine** engine);
