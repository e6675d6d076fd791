/*
 * Carries interleaved channels between the port's buffer and the engine without rate conversion.
 * Init tries a first processor build, and the base class builds again on each run.
 * CreateProcessors installs a processor only if there is a buffer and the client's rate equals the
 * engine's current one; otherwise the run is refused. A change of engine properties only pauses
 * the stream.
 */
#include "WDM/QuvoWaveRTStreamMulti.h"

#include "WDM/DebugLog.h"
#include "WDM/KernelLocks.h"

namespace {

constexpr ULONG kMultiUnitFrames = 4096;

}  // namespace

CQuvoWaveRTStreamMulti::CQuvoWaveRTStreamMulti() : QuvoWaveRTStream({"CQuvoWaveRTStreamMulti", kMultiUnitFrames, false}) {}

CQuvoWaveRTStreamMulti::~CQuvoWaveRTStreamMulti() { QUVO_LOG("CQuvoWaveRTStreamMulti::~CQuvoWaveRTStreamMulti\n"); }

NTSTATUS CQuvoWaveRTStreamMulti::Create(CQuvoWaveRTStreamMulti** stream) { return CreateReferenced(stream); }

NTSTATUS CQuvoWaveRTStreamMulti::Init(PPORTWAVERTSTREAM, CQuvoWaveRT* miniport, AudioEngine* engine, ULONG channels,
                                      ULONG, bool capture, PKSDATAFORMAT format) {
  NTSTATUS status = InitStream(miniport, engine, channels, capture, format);
  if (!NT_SUCCESS(status)) return status;
  MutexHolder serial(StateMutex());
  // A failed build does not fail Init: before the port has allocated a buffer there is nothing to
  // build for, and RunLocked builds anew.
  CreateProcessors();
  return STATUS_SUCCESS;
}

void CQuvoWaveRTStreamMulti::AudioEnginePropertiesChanged() {
  QUVO_LOG("CQuvoWaveRTStreamMulti::AudioEnginePropertiesChanged\n");
  Pause();
}

NTSTATUS CQuvoWaveRTStreamMulti::CreateProcessors() {
  BeginRebuild();
  AudioEngineProperties engine = EngineProperties();
  ProcessorSetup setup = BufferSetup();
  setup.framesPerCallback = static_cast<ULONG>(engine.fSampleFramesPerCallback);
  setup.engineChannels = static_cast<ULONG>(fCapture ? engine.fComputerInCalcCh : engine.fComputerOutCalcCh);
  CallbackProcessor* processor = nullptr;
  if (!setup.buffer) {
    QUVO_LOG("Multi ch stream has no buffer\n");
  } else if (setup.clientRate != static_cast<ULONG>(engine.fCurrentSamplingRate)) {
    // With the client at 48000 and the engine at 96000, for instance, no processor is made.
    QUVO_LOG("Multi ch stream at %lu, engine at %d\n", setup.clientRate, engine.fCurrentSamplingRate);
  } else {
    QUVO_LOG("Creating multi ch processor numWaveCh %d rate %lu, EngineSampleFramesPerCallback: %d\n", fChannels,
             setup.clientRate, setup.framesPerCallback);
    processor =
        fCapture ? BuildProcessor<MuntiChAudioInCBProcessor>(setup) : BuildProcessor<MultiChAudioOutCBProcessor>(setup);
  }
  // Reached on failure too, because it also ends the rebuild that BeginRebuild started.
  EndRebuild(processor, engine);
  return processor ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
