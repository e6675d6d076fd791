#pragma once
// The stream of an open pin of the multichannel pair, which exists only for the
// engine's current rate: up to 24 interleaved channels, no conversion. An
// engine property change pauses it for good; the adapter replaces the pair.

#include "WDM/QuvoWaveRTStream.h"

class CQuvoWaveRTStreamMulti final : public QuvoWaveRTStream {
 public:
  static NTSTATUS Create(CQuvoWaveRTStreamMulti** stream);

  NTSTATUS Init(PPORTWAVERTSTREAM portStream, CQuvoWaveRT* miniport, AudioEngine* engine, ULONG channels,
                ULONG firstChannel, bool capture, PKSDATAFORMAT format);

  void AudioEnginePropertiesChanged() override;

 protected:
  NTSTATUS CreateProcessors() override;

 private:
  friend class QuvoWaveRTStream;
  CQuvoWaveRTStreamMulti();
  ~CQuvoWaveRTStreamMulti() override;
};
