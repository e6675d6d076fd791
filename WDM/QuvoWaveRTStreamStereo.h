#pragma once
// The stream of one open pin of a stereo pair. The client runs at any of the
// six supported rates; a plain copy moves each period when that is the
// engine's configured rate, two converters do otherwise. An engine property
// change rebuilds the processor on the stream's own worker thread.

#include "WDM/DriverThreads.h"
#include "WDM/QuvoWaveRTStream.h"
#include "WDM/ThreadCallback.h"

class CQuvoWaveRTStreamStereo final : public QuvoWaveRTStream, public ThreadCallback {
 public:
  static NTSTATUS Create(CQuvoWaveRTStreamStereo** stream);

  NTSTATUS Init(PPORTWAVERTSTREAM portStream, CQuvoWaveRT* miniport, AudioEngine* engine, ULONG channels,
                ULONG firstChannel, bool capture, PKSDATAFORMAT format);

  void AudioEnginePropertiesChanged() override;
  void DoCallback() override;

 protected:
  NTSTATUS CreateProcessors() override;

 private:
  friend class QuvoWaveRTStream;
  CQuvoWaveRTStreamStereo();
  ~CQuvoWaveRTStreamStereo() override;

  ULONG fFirstChannel = 0;
  WorkerThread* fWorker = nullptr;
};
