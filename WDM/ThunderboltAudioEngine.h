#pragma once
// The audio engine of a PCI Express interface: once a client has started
// audio and the properties describe a locked clock at the configured rate, it
// starts audio DMA and moves one period between the clients and the device's
// rings each period, paced by the device's interrupt or by a real-time thread.

#include "WDM/AudioEngine.h"
#include "WDM/EngineIO.h"
#include "WDM/ThunderboltAudioDMA.h"
#include "WDM/ThunderboltIOEngine.h"

class ThunderboltAudioEngine final : public AudioEngine {
 public:
  // Takes ownership of `dma`; retains the provider.
  static ThunderboltAudioEngine* Create(KSAdapter* adapter, DeviceProvider* provider, ThunderboltAudioDMA* dma);

  void HandleActions(ULONG actions) override;
  bool ClientStartAudio(AudioEngineClient* client) override;
  void StopAudio() override;
  // The device plays each period's output a period after the engine takes
  // it: a program woken too late for a period is what loses it here.
  bool RepeatsUnwrittenOutput() const override { return true; }

  void RunPeriod(ULONGLONG timeStamp, std::int32_t* mix, PeriodExchange& exchange) {
    RunClientPeriod(timeStamp, mix, exchange);
  }
  // The running pacing implementation, or null while stopped.
  ThunderboltIOEngine* IO() const { return fIO.Get(); }

 private:
  ThunderboltAudioEngine(KSAdapter* adapter, DeviceProvider* provider, ThunderboltAudioDMA* dma);
  void FreeRefCountedObject() override;
  void StartIO();

  EngineIO<ThunderboltIOEngine> fIO;
  DeviceProvider* fProvider;
  ThunderboltAudioDMA* fDMA;
};

// The engine factory the adapter uses for interfaces on PCI Express.
NTSTATUS CreateThunderboltAudioEngine(KSAdapter* adapter, DeviceProvider* provider, AudioEngine** engine);
