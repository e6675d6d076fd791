/*
 * Moves audio between the port's cyclic buffer and the engine, one period at a time, for the
 * stereo and multichannel streams. InitStream takes the references and the format,
 * AllocateAudioBuffer supplies the memory, and a run then builds a processor and joins the engine,
 * whose input and output callbacks end in Process. Process advances fPosition and fLastPeriodTime,
 * from which GetPosition answers the port. fLock is held while a period is processed, so a pointer
 * swapped out under it can be deleted afterwards. fStateMutex is the outer lock, held across a
 * whole stop or rebuild and join.
 */
#include "WDM/QuvoWaveRTStream.h"

#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/KernelLocks.h"
#include "WDM/PerformanceCounter.h"
#include "WDM/wavecyc.h"
#include "platform/kernel/Clock.h"

namespace {

constexpr ULONG kBytesPerSample = 4;
// With the stereo stream's 16384-frame unit this makes at least 65536 frames, about 1.4 seconds at
// 48000 Hz.
constexpr ULONG kMinimumBufferUnits = 4;
// Builds of the processor a run tries while other programs change the engine under it.
constexpr int kJoinAttempts = 3;

// The properties a processor's period layout and rate conversion depend on.
bool SameShape(const AudioEngineProperties& a, const AudioEngineProperties& b) {
  // Both rates count, because the multichannel stream builds for the current one and the stereo
  // stream for the configured one.
  return a.fSampleFramesPerCallback == b.fSampleFramesPerCallback && a.fComputerInCalcCh == b.fComputerInCalcCh &&
         a.fComputerOutCalcCh == b.fComputerOutCalcCh && a.fCurrentSamplingRate == b.fCurrentSamplingRate &&
         a.fConfiguredSamplingRate == b.fConfiguredSamplingRate;
}

}  // namespace

QuvoWaveRTStream::QuvoWaveRTStream(const Traits& traits) : CUnknown(nullptr), fTraits(traits) {
  KeInitializeSpinLock(&fLock);
  KeInitializeMutex(&fStateMutex, 0);
}

QuvoWaveRTStream::~QuvoWaveRTStream() {
  // The engine must let go of the stream before the processor and the pages are deleted, since its
  // period callbacks use both.
  if (fEngine) {
    fEngine->ClientStopAudio(this);
    fEngine->Release();
  }
  if (fMiniport) fMiniport->Release();
  delete fProcessor;
  delete fPageBuffer;
}

NTSTATUS QuvoWaveRTStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  // Each answer is cast to the interface asked for, because the bases lie at different places in
  // the object. The reference added here belongs to the caller.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportWaveRTStream)) {
    *object = static_cast<IMiniportWaveRTStream*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  if (IsEqualGUID(iid, IID_IMiniportWaveRTStreamLostPeriods)) {
    *object = static_cast<IMiniportWaveRTStreamLostPeriods*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS QuvoWaveRTStream::InitStream(CQuvoWaveRT* miniport, AudioEngine* engine, ULONG channels, bool capture,
                                      PKSDATAFORMAT format) {
  if (!engine || !miniport) return STATUS_UNSUCCESSFUL;
  // The engine and the miniport are each referenced once, however often this is called, to match
  // the single releases in the destructor.
  if (!fEngine) {
    fEngine = engine;
    fEngine->Retain();
  }
  if (!fMiniport) {
    fMiniport = miniport;
    fMiniport->AddRef();
  }
  // SetFormat compares the format with fChannels, so the channel count has to be stored first.
  fChannels = channels;
  fCapture = capture;
  NTSTATUS status = SetFormat(format);
  if (!NT_SUCCESS(status)) return status;
  SpinLockHolder spin(&fLock);
  fRunState = kStreamStopped;
  return STATUS_SUCCESS;
}

NTSTATUS QuvoWaveRTStream::SetFormat(PKSDATAFORMAT format) {
  // The installed processor was built for the current rate. In any other state the format may
  // change, because RunLocked builds a new processor before the next run.
  if (RunState() == kStreamRunning) return STATUS_UNSUCCESSFUL;
  if (!format || format->FormatSize < kWaveFormatExDataFormatSize) {
    QUVO_LOG("FW Wave Bad format\n");
    return STATUS_INVALID_PARAMETER;
  }
  auto& wave = reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx;
  QUVO_LOG("FW Wave BlockAlign = %d, Channels = %d rate %d\n", wave.nBlockAlign, wave.nChannels, wave.nSamplesPerSec);
  if (!IsEqualGUID(format->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
      !IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_PCM) ||
      !IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) ||
      wave.wBitsPerSample < kMinimumBitsPerSample || wave.wBitsPerSample > kMaximumBitsPerSample) {
    QUVO_LOG("FW Wave Bad format\n");
    return STATUS_INVALID_PARAMETER;
  }
  // Where the traits ask for it, the right channel count is written into the caller's own format,
  // but the call still fails and the caller has to ask again.
  if (wave.nChannels != fChannels) {
    QUVO_LOG("FW Wave channels don't match %d requested, %d avail\n", wave.nChannels, fChannels);
    if (fTraits.correctsFormat) wave.nChannels = static_cast<USHORT>(fChannels);
    return STATUS_INVALID_PARAMETER;
  }
  // Samples must sit in 4-byte containers whatever their valid bits: a stereo block align of 8
  // gives 8 / 2 = 4 and passes, while packed 16-bit stereo gives 4 / 2 = 2 and is refused.
  if (wave.nBlockAlign / wave.nChannels != kBytesPerSample) {
    QUVO_LOG("d FW Wave block align does not match n channels %d\n", wave.nChannels);
    if (fTraits.correctsFormat) {
      wave.nBlockAlign = static_cast<USHORT>(fChannels * kBytesPerSample);
      wave.nChannels = static_cast<USHORT>(fChannels);
    }
    return STATUS_INVALID_PARAMETER;
  }
  // The converters divide by the rate and size their phase tables by it.
  if (!IsSupportedClientRate(wave.nSamplesPerSec)) {
    QUVO_LOG("FW Wave rate %d not supported\n", wave.nSamplesPerSec);
    return STATUS_INVALID_PARAMETER;
  }
  QUVO_LOG("----- SR Change from %d to %d fCapture: %d\n", fClientRate, wave.nSamplesPerSec, fCapture);
  // The rate and the frame size change under one lock, since GetPosition multiplies them together.
  SpinLockHolder spin(&fLock);
  fClientRate = wave.nSamplesPerSec;
  fBytesPerFrame = fChannels * kBytesPerSample;
  QUVO_LOG("FW Wave rate = %d, bits = %d (fBytesPerSampleFrame %d)\n", fClientRate, wave.wBitsPerSample,
           fBytesPerFrame);
  return STATUS_SUCCESS;
}

NTSTATUS QuvoWaveRTStream::SetState(KSSTATE state) {
  // Keeps the port's requests apart from a restart on a stream's worker, which goes through the
  // same stop and run steps.
  MutexHolder serial(&fStateMutex);
  switch (state) {
    case KSSTATE_STOP:
      QUVO_LOG("FW Wave: Stop state\n");
      StopLocked();
      return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
      QUVO_LOG("FW Wave: Aquire state\n");
      return STATUS_SUCCESS;
    case KSSTATE_PAUSE:
      QUVO_LOG("FW Wave: Pause state\n");
      Pause();
      return STATUS_SUCCESS;
    case KSSTATE_RUN:
      QUVO_LOG("FW Wave: Run state\n");
      return RunLocked();
  }
  return STATUS_INVALID_PARAMETER;
}

// Another program may change the engine between the processor's build and
// the stream's join: the engine then refuses the stream (AudioEngineJoining),
// and the processor is built again for the engine as it is.
NTSTATUS QuvoWaveRTStream::RunLocked() {
  for (int attempt = 0; attempt < kJoinAttempts; ++attempt) {
    if (!NT_SUCCESS(CreateProcessors())) {
      // Silence reported as running would hide the fault from the client.
      QUVO_LOG("%s: no processor for rate %u, run refused\n", fTraits.name, fClientRate);
      return STATUS_INVALID_DEVICE_STATE;
    }
    // Joining makes the engine ask AudioEngineJoining. Periods that arrive before the state below
    // turns to running are ignored by Process.
    if (fEngine->ClientStartAudio(this)) {
      SpinLockHolder spin(&fLock);
      fRunState = kStreamRunning;
      // No period has run yet, so GetPosition starts interpolating from the moment of the start
      // rather than from a time left by an earlier run.
      fLastPeriodTime = PerformanceCounterNow();
      return STATUS_SUCCESS;
    }
  }
  QUVO_LOG("%s: the engine changed at each of %d starts, run refused\n", fTraits.name, kJoinAttempts);
  return STATUS_INVALID_DEVICE_STATE;
}

// Compares with the properties EndRebuild stored beside the processor, so a stream joins only with
// a processor that fits the engine.
bool QuvoWaveRTStream::AudioEngineJoining(const AudioEngineProperties& properties) {
  return SameShape(properties, fBuiltFor);
}

void QuvoWaveRTStream::StopLocked() {
  // Called without fLock, which the period callbacks take themselves.
  fEngine->ClientStopAudio(this);
  SpinLockHolder spin(&fLock);
  fRunState = kStreamStopped;
}

// Changes the state only: the stream stays registered with the engine, and Process ignores its
// periods until the next run. It takes no mutex, so an engine callback can use it too.
void QuvoWaveRTStream::Pause() {
  SpinLockHolder spin(&fLock);
  fRunState = kStreamPaused;
}

ULONG QuvoWaveRTStream::RunState() {
  SpinLockHolder spin(&fLock);
  return fRunState;
}

bool QuvoWaveRTStream::HasProcessor() {
  SpinLockHolder spin(&fLock);
  return fProcessor != nullptr;
}

// Reports one offset for both play and write, in bytes from the start of the buffer, and zero
// unless the stream is running.
NTSTATUS QuvoWaveRTStream::GetPosition(PKSAUDIO_POSITION position) {
  if (!position) return STATUS_UNSUCCESSFUL;
  LARGE_INTEGER frequency;
  LONGLONG now = KeQueryPerformanceCounter(&frequency).QuadPart;
  SpinLockHolder spin(&fLock);
  if (fRunState != kStreamRunning) {
    position->PlayOffset = position->WriteOffset = 0;
    return STATUS_SUCCESS;
  }
  if (!fBuffer || fBufferSize == 0) return STATUS_SUCCESS;
  ULONGLONG offset = fPosition;
  // The counter was read before the lock was taken, so a period may have finished since and left a
  // later time. The comparison keeps that difference from wrapping to a huge unsigned value. For
  // example, 10000 ticks of a 10 MHz counter at 48000 Hz and 8 bytes per frame add 10000 * 48000 *
  // 8 / 10000000 = 384 bytes.
  if (!fCapture && frequency.QuadPart > 0 && now > fLastPeriodTime) {
    // A render client hears the engine between periods: interpolate from the last one.
    offset += static_cast<ULONGLONG>(now - fLastPeriodTime) * fClientRate * fBytesPerFrame /
              static_cast<ULONGLONG>(frequency.QuadPart);
  }
  // The interpolated offset can run past the end of the cyclic buffer, so it is wrapped.
  position->PlayOffset = position->WriteOffset = offset % fBufferSize;
  return STATUS_SUCCESS;
}

NTSTATUS QuvoWaveRTStream::AllocateAudioBuffer(ULONG requestedSize, PMDL* mdl, ULONG* actualSize,
                                               ULONG* offsetFromFirstPage, MEMORY_CACHING_TYPE* cacheType) {
  if (!mdl || !actualSize || !offsetFromFirstPage || !cacheType) return STATUS_INVALID_PARAMETER;
  ULONG bytesPerFrame;
  {
    SpinLockHolder spin(&fLock);
    // A stream has one buffer at a time; FreeAudioBuffer has to come before another allocation.
    if (fBuffer) return STATUS_UNSUCCESSFUL;
    bytesPerFrame = fBytesPerFrame;
  }
  const ULONGLONG unit = ULONGLONG{bytesPerFrame} * fTraits.unitFrames;
  // Rounds up to whole units, in 64 bits so that the sum cannot wrap. A stereo unit is 16384 * 8 =
  // 131072 bytes, so a request for 600000 bytes becomes 5 units, 655360 bytes, while one for
  // 200000 becomes 2 and is then raised to the minimum of 4, 524288 bytes.
  ULONGLONG adjusted = (ULONGLONG{requestedSize} + unit - 1) / unit * unit;
  ULONGLONG size = std::max(adjusted, kMinimumBufferUnits * unit);
  QUVO_LOG("%s::AllocateAudioBuffer allocating: %ld, maxBytesPerCallback %d, requested %d, adjusted %d\n", fTraits.name,
           static_cast<long>(size), static_cast<int>(unit), requestedSize, static_cast<int>(adjusted));
  // The port takes the size as a 32-bit value, so a larger one is refused rather than cut short.
  if (size > 0xFFFFFFFFull) return STATUS_INSUFFICIENT_RESOURCES;
  auto* pages = new PageBuffer(static_cast<ULONG>(size), false);
  void* mapped = pages ? pages->Map() : nullptr;
  if (!mapped) {
    delete pages;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Cleared before the buffer is published below, so neither side meets stale memory.
  std::memset(mapped, 0, size);
  {
    SpinLockHolder spin(&fLock);
    fPageBuffer = pages;
    fBuffer = static_cast<std::uint8_t*>(mapped);
    fBufferSize = static_cast<ULONG>(size);
    fPosition = 0;
  }
  *mdl = pages->GetMdl();
  *actualSize = static_cast<ULONG>(size);
  *offsetFromFirstPage = 0;
  *cacheType = MmCached;
  QUVO_LOG("returned actualSize = %ld\n", static_cast<long>(size));
  return STATUS_SUCCESS;
}

// The arguments are only logged: what is freed is the stream's own buffer, and without one the
// call does nothing.
void QuvoWaveRTStream::FreeAudioBuffer(PMDL mdl, ULONG size) {
  QUVO_LOG("%s::FreeAudioBuffer %p %ld\n", fTraits.name, static_cast<void*>(mdl), static_cast<long>(size));
  PageBuffer* pages;
  {
    // Detached first, so no period callback can still be writing into it.
    SpinLockHolder spin(&fLock);
    pages = std::exchange(fPageBuffer, nullptr);
    fBuffer = nullptr;
    fBufferSize = 0;
  }
  delete pages;
}

void QuvoWaveRTStream::GetHWLatency(PKSRTAUDIO_HWLATENCY latency) {
  QUVO_LOG("%s::GetHWLatency\n", fTraits.name);
  if (latency) *latency = {0, 0, 0};
}

NTSTATUS QuvoWaveRTStream::GetPositionRegister(PKSRTAUDIO_HWREGISTER) {
  QUVO_LOG("%s::GetPositionRegister\n", fTraits.name);
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS QuvoWaveRTStream::GetClockRegister(PKSRTAUDIO_HWREGISTER) {
  QUVO_LOG("%s::GetClockRegister\n", fTraits.name);
  return STATUS_NOT_SUPPORTED;
}

// Once the pointer is swapped out under fLock no period can be inside the old processor, so it is
// deleted after the lock is released. Each call needs a matching EndRebuild, or Process stays shut
// out.
void QuvoWaveRTStream::BeginRebuild() {
  CallbackProcessor* old;
  {
    SpinLockHolder spin(&fLock);
    fRebuilding = true;
    old = std::exchange(fProcessor, nullptr);
    fPosition = 0;
  }
  delete old;
}

// The processor may be null. Its properties are stored with it in either case, and Process then
// skips periods for want of a processor.
void QuvoWaveRTStream::EndRebuild(CallbackProcessor* processor, const AudioEngineProperties& properties) {
  SpinLockHolder spin(&fLock);
  fProcessor = processor;
  fBuiltFor = properties;
  fRebuilding = false;
}

// Takes a consistent copy of the buffer and format for a new processor and silences the buffer, so
// that old audio is not heard again. The caller fills in the engine's side of the setup.
ProcessorSetup QuvoWaveRTStream::BufferSetup() {
  SpinLockHolder spin(&fLock);
  ProcessorSetup setup;
  setup.buffer = fBuffer;
  setup.bufferLength = fBufferSize;
  setup.bytesPerFrame = fBytesPerFrame;
  setup.clientRate = fClientRate;
  setup.waveChannels = fChannels;
  if (fBuffer) std::memset(fBuffer, 0, fBufferSize);
  return setup;
}

AudioEngineProperties QuvoWaveRTStream::EngineProperties() {
  AudioEngineProperties properties{};
  fEngine->GetProperties(&properties);
  return properties;
}

void QuvoWaveRTStream::Process(const std::int32_t* input, std::int32_t* output, ULONGLONG timeStamp, bool capture) {
  SpinLockHolder spin(&fLock);
  // The engine may call both directions on a client, so the one that is not the stream's is
  // dropped here.
  if (fRebuilding || fCapture != capture || fRunState != kStreamRunning || !fBuffer || !fProcessor) return;
  fProcessor->Process(input, output, &fPosition);
  // GetPosition subtracts this from the performance counter, so the engine's time stamps must be
  // on that same clock.
  fLastPeriodTime = static_cast<LONGLONG>(timeStamp);
}

void QuvoWaveRTStream::AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* input, LONGLONG) {
  Process(input, nullptr, timeStamp, true);
}

void QuvoWaveRTStream::AudioOutputCallback(ULONGLONG timeStamp, std::int32_t* output) {
  Process(nullptr, output, timeStamp, false);
}

void QuvoWaveRTStream::CountLost(ULONG periods, std::optional<bool> capture) {
  SpinLockHolder spin(&fLock);
  // An empty direction matches both kinds of stream: 3 skipped periods add 3 to a player and to a
  // recorder alike, provided they are running.
  if (fRunState != kStreamRunning || (capture && *capture != fCapture)) return;
  fLostPeriods += periods;
}

void QuvoWaveRTStream::AudioPeriodsSkipped(ULONGLONG, ULONG periods) { CountLost(periods, std::nullopt); }

// The period's output went out in time: lost for a recording only.
void QuvoWaveRTStream::AudioInputLost(ULONGLONG) { CountLost(1, true); }

// The period's input comes as usual: lost for a player only.
void QuvoWaveRTStream::AudioOutputLate(ULONGLONG) { CountLost(1, false); }
