/*
 * Carries two channels between the port's buffer and a pair of engine channels, converting the
 * rate where client and engine differ. Unlike the multichannel stream, it follows the engine
 * through property changes: the notification wakes a worker, which stops the stream, builds a
 * processor for the new properties and joins again. The state mutex keeps that restart from mixing
 * with the port's own run and stop requests.
 */
#include "WDM/QuvoWaveRTStreamStereo.h"

#include "WDM/DebugLog.h"
#include "WDM/KernelLocks.h"

namespace {

constexpr ULONG kStereoChannels = 2;
constexpr ULONG kStereoUnitFrames = 16384;
constexpr KPRIORITY kWorkerPriority = 16;

}  // namespace

CQuvoWaveRTStreamStereo::CQuvoWaveRTStreamStereo() : QuvoWaveRTStream({"WaveRTStream", kStereoUnitFrames, true}) {}

CQuvoWaveRTStreamStereo::~CQuvoWaveRTStreamStereo() {
  QUVO_LOG("CQuvoWaveRTStreamStereo::~CQuvoWaveRTStream\n");
  // The worker goes first: a callback of it could register the stream again.
  delete fWorker;
  if (fEngine) fEngine->ClientStopAudio(this);
}

NTSTATUS CQuvoWaveRTStreamStereo::Create(CQuvoWaveRTStreamStereo** stream) { return CreateReferenced(stream); }

NTSTATUS CQuvoWaveRTStreamStereo::Init(PPORTWAVERTSTREAM, CQuvoWaveRT* miniport, AudioEngine* engine, ULONG channels,
                                       ULONG firstChannel, bool capture, PKSDATAFORMAT format) {
  // Checked before anything is stored, so a refused call leaves the stream as it was.
  if (!engine || !miniport || channels != kStereoChannels) return STATUS_UNSUCCESSFUL;
  fFirstChannel = firstChannel;
  NTSTATUS status = InitStream(miniport, engine, channels, capture, format);
  if (!NT_SUCCESS(status)) return status;
  // One worker serves the stream for life, even if Init is called again. It is made only once the
  // format has been accepted.
  if (!fWorker) fWorker = new WorkerThread(this, kWorkerPriority);
  return STATUS_SUCCESS;
}

void CQuvoWaveRTStreamStereo::AudioEnginePropertiesChanged() {
  QUVO_LOG("CQuvoWaveRTStreamStereo::AudioEnginePropertiesChanged\n");
  // The restart waits for the state mutex and calls back into the engine, so it runs on the
  // worker's thread and not inside this notification.
  WakeWorker(fWorker);
}

void CQuvoWaveRTStreamStereo::DoCallback() {
  QUVO_LOG("CQuvoWaveRTStreamStereo::DoCallback\n");
  MutexHolder serial(StateMutex());
  // Tested with the mutex held, so a stop or pause from the port that came first is not undone by
  // a restart.
  if (RunState() != kStreamRunning) return;
  StopLocked();
  // After a failure the stream stays stopped, and later property changes do not revive it; the
  // port has to ask for a run.
  if (!NT_SUCCESS(RunLocked())) QUVO_LOG("CQuvoWaveRTStreamStereo::DoCallback restart failed\n");
}

NTSTATUS CQuvoWaveRTStreamStereo::CreateProcessors() {
  BeginRebuild();
  AudioEngineProperties engine = EngineProperties();
  ProcessorSetup setup = BufferSetup();
  setup.firstChannel = fFirstChannel;
  setup.engineRate = static_cast<ULONG>(engine.fConfiguredSamplingRate);
  setup.framesPerCallback = static_cast<ULONG>(engine.fSampleFramesPerCallback);
  setup.engineChannels = static_cast<ULONG>(fCapture ? engine.fComputerInCalcCh : engine.fComputerOutCalcCh);
  CallbackProcessor* processor = nullptr;
  if (setup.buffer) {
    // Equal rates need no conversion. A 44100 Hz client on an engine configured for 48000 takes
    // the converting branch below.
    if (setup.engineRate == setup.clientRate || fChannels != kStereoChannels) {
      QUVO_LOG("Not creating sample rate converter: %lu = %lu, EngineSampleFramesPerCallback: %d\n", setup.clientRate,
               setup.engineRate, setup.framesPerCallback);
      processor =
          fCapture ? BuildProcessor<StereoAudioInCBProcessor>(setup) : BuildProcessor<StereoAudioOutCBProcessor>(setup);
    } else {
      QUVO_LOG("Creating sample rate converter: Client: %lu QUVODevice %lu EngineSampleFramesPerCallback: %d\n",
               setup.clientRate, setup.engineRate, setup.framesPerCallback);
      processor = fCapture ? BuildProcessor<StereoSRCAudioInCBProcessor>(setup)
                           : BuildProcessor<StereoSRCAudioOutCBProcessor>(setup);
    }
  }
  EndRebuild(processor, engine);
  return processor ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
