#include "WDM/QUVOAVBUserClient.h"

#include <algorithm>
#include <cstring>

#include "WDM/CommandPacket.h"
#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/KernelLocks.h"
#include "WDM/PageBuffer.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/UserMemory.h"

namespace {

namespace sab = SharedAudioBuffer;

// Selectors 0 and 1 answer fixed words that programs may compare; nothing in
// the system gives them a meaning, so they are named by their selector.
constexpr ULONG kSelectorFixedWord0 = 0;
constexpr ULONG kSelectorFixedWord1 = 1;
constexpr ULONG kFixedWord0Value = 0x04000000;
constexpr ULONG kFixedWord1Value = 90067;
constexpr KPRIORITY kAudioEventIncrement = 8;
// Largest HTTP ring a program may register (the library uses 512 slots).
constexpr ULONG kMaxHTTPResponseSlots = 4096;

struct RequestShape {
  ULONG inputSize;  // 0: no input looked at
  ULONG outputSize;
  bool resultInInput;  // a "get" request: the result goes back into the caller's input area
};

constexpr RequestShape kRequestShapes[] = {
    {sizeof(SetAudioEnginePropertyArgs), 4, false},   // kSetAudioEngineProperty
    {4, sizeof(GetAudioEnginePropertyReply), false},  // kGetAudioEngineProperty
    {sizeof(SendDeviceCommandArgs), 4, false},        // kSendDeviceCommand
    {32, 4, true},                                    // kGetUID
    {sizeof(CreateAudioBufferArgs), 4, false},        // kCreateAudioBuffer
    {sizeof(RunChannelsArgs), 4, false},              // kSetRunChannels
    {0, 4, false},                                    // kFreeAudioBuffer
    {sizeof(EnableHTTPResponsesArgs), 4, false},      // kEnableHTTPResponses
    {0, 4, false},                                    // kDisableHTTPResponses
    {sizeof(AudioEngineProperties), 4, false},        // kSetAudioEngineProperties
    {sizeof(AudioEngineProperties), 4, true},         // kGetAudioEngineProperties
    {kChannelNamesSize, 4, false},                    // kSetChannelNames
    {kChannelNamesSize, 4, true},                     // kGetChannelNames
    {sizeof(SmpteProperties), 4, false},              // kSetSmpteProperties
    {sizeof(SmpteProperties), 4, true},               // kGetSmpteProperties
};
static_assert(std::size(kRequestShapes) == kLastClientRequest + 1);

template <typename Record>
Record RecordAt(const std::uint8_t* bytes) {
  Record record;
  std::memcpy(&record, bytes, sizeof record);
  return record;
}

PKEVENT ReferenceUserEvent(std::uint64_t handle) {
  PVOID event = nullptr;
  if (!NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE, *ExEventObjectType,
                                            UserMode, &event, nullptr))) {
    return nullptr;
  }
  return static_cast<PKEVENT>(event);
}

void DropEvent(PKEVENT& event) {
  if (event) ObDereferenceObject(std::exchange(event, nullptr));
}

}  // namespace

QUVOAVBUserClient::QUVOAVBUserClient(ULONG clientType, KSAdapter* adapter, KernelService* service, PFILE_OBJECT file,
                                     DeviceProvider* provider, AudioEngine* engine)
    : UserClient(file, service), fClientType(clientType), fAdapter(adapter), fProvider(provider), fEngine(engine) {
  KeInitializeMutex(&fRunMutex, 0);
  KeInitializeSpinLock(&fHTTPLock);
  if (fProvider) fProvider->Retain();
  if (fEngine) fEngine->Retain();
}

void QUVOAVBUserClient::Close() { FreeAudioBuffer(); }

void QUVOAVBUserClient::FreeRefCountedObject() {
  if (auto* engine = std::exchange(fEngine, nullptr)) {
    engine->ClientStopAudio(this);
    engine->Release();
  }
  FreeAudioBuffer();
  DisableHTTPResponses();
  if (auto* provider = std::exchange(fProvider, nullptr)) provider->Release();
}

NTSTATUS QUVOAVBUserClient::HandleStructIStructO(ULONG requestCode, PVOID input, ULONG inputSize, PVOID output,
                                                 ULONG outputSize) {
  if (requestCode > kLastClientRequest) return STATUS_INVALID_PARAMETER;
  const RequestShape& shape = kRequestShapes[requestCode];
  const bool inputFits = shape.inputSize == 0 || (input && inputSize == shape.inputSize);
  if (!inputFits || !output || outputSize != shape.outputSize) {
    QUVO_LOG("HandleStructIStructO err calling requestCode %d, inBuf %d size %d vs %d, outBuf %d size %d vs %d\n",
             requestCode, input != nullptr, inputSize, shape.inputSize, output != nullptr, outputSize,
             shape.outputSize);
    return STATUS_INVALID_PARAMETER;
  }
  const auto inputAddress = reinterpret_cast<std::uint64_t>(input);
  alignas(8) std::uint8_t record[kChannelNamesSize];
  if (shape.inputSize) platform::kernel::CopyFromUser(record, inputAddress, shape.inputSize);
  std::uint32_t value = 0;
  bool valueWritten = false;
  NTSTATUS status = Dispatch(requestCode, record, inputAddress, &value, &valueWritten);
  const auto outputAddress = reinterpret_cast<std::uint64_t>(output);
  const auto statusWord = static_cast<std::uint32_t>(status);
  platform::kernel::CopyToUser(outputAddress, &statusWord, sizeof statusWord);
  if (valueWritten) platform::kernel::CopyToUser(outputAddress + 4, &value, sizeof value);
  if (status < 0) {
    QUVO_LOG(" HandleStructIStructO returning err %x after calling requestCode %d\n", status, requestCode);
  }
  return status;
}

NTSTATUS QUVOAVBUserClient::Dispatch(ULONG requestCode, std::uint8_t* record, std::uint64_t inputAddress,
                                     std::uint32_t* value, bool* valueWritten) {
  const RequestShape& shape = kRequestShapes[requestCode];
  auto giveBack = [&](NTSTATUS status) {
    if (NT_SUCCESS(status) && shape.resultInInput) platform::kernel::CopyToUser(inputAddress, record, shape.inputSize);
    return status;
  };
  switch (requestCode) {
    case kSetAudioEngineProperty:
      return SetAudioEngineProperty(RecordAt<SetAudioEnginePropertyArgs>(record));
    case kGetAudioEngineProperty:
      if (!fEngine) return STATUS_UNSUCCESSFUL;
      return GetAudioEngineProperty(RecordAt<std::uint32_t>(record), value, valueWritten);
    case kSendDeviceCommand:
      return SendDeviceCommand(*reinterpret_cast<SendDeviceCommandArgs*>(record));
    case kGetUID: {
      if (!fProvider) return STATUS_UNSUCCESSFUL;
      char uid[16];
      // While no identifier is known the caller's area stays as it was.
      if (fProvider->GetDeviceUID(uid)) {
        std::memcpy(record, uid, sizeof uid);
        return giveBack(STATUS_SUCCESS);
      }
      return STATUS_SUCCESS;
    }
    case kCreateAudioBuffer:
      return CreateAudioBuffer(RecordAt<CreateAudioBufferArgs>(record));
    case kSetRunChannels:
      return SetRunChannels(RecordAt<RunChannelsArgs>(record));
    case kFreeAudioBuffer:
      return FreeAudioBuffer();
    case kEnableHTTPResponses:
      return EnableHTTPResponses(RecordAt<EnableHTTPResponsesArgs>(record));
    case kDisableHTTPResponses:
      return DisableHTTPResponses();
    case kSetAudioEngineProperties:
      if (!fEngine) return STATUS_UNSUCCESSFUL;
      if (!IsKernelClient()) return STATUS_INVALID_PARAMETER;
      return fEngine->SetProperties(RecordAt<AudioEngineProperties>(record));
    case kGetAudioEngineProperties:
      if (!fEngine) return STATUS_UNSUCCESSFUL;
      return giveBack(fEngine->GetProperties(reinterpret_cast<AudioEngineProperties*>(record)));
    case kSetChannelNames:
      if (!fAdapter) return STATUS_UNSUCCESSFUL;
      if (!IsKernelClient()) return STATUS_INVALID_PARAMETER;
      return fAdapter->SetChannelNames(record);
    case kGetChannelNames:
      if (!fAdapter) return STATUS_UNSUCCESSFUL;
      return giveBack(fAdapter->GetChannelNames(record));
    case kSetSmpteProperties:
      if (!fEngine) return STATUS_UNSUCCESSFUL;
      if (!IsKernelClient()) return STATUS_INVALID_PARAMETER;
      return fEngine->SetSmpteProperties(RecordAt<SmpteProperties>(record)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    case kGetSmpteProperties:
      if (!fEngine) return STATUS_UNSUCCESSFUL;
      return giveBack(fEngine->GetSmpteProperties(reinterpret_cast<SmpteProperties*>(record)) ? STATUS_SUCCESS
                                                                                              : STATUS_UNSUCCESSFUL);
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS QUVOAVBUserClient::SetAudioEngineProperty(const SetAudioEnginePropertyArgs& args) {
  if (args.property == kPropertyPeriodTimes || args.property == kPropertyOutputMarks) {
    if (args.value != 0 && args.value != 1) return STATUS_INVALID_PARAMETER;
    MutexHolder run(&fRunMutex);
    bool& asked = args.property == kPropertyPeriodTimes ? fPeriodTimesAsked : fOutputMarksAsked;
    asked = args.value == 1;
    return STATUS_SUCCESS;
  }
  if (args.property != kPropertyRunState) return STATUS_INVALID_PARAMETER;
  MutexHolder run(&fRunMutex);
  if (args.value == 1) return RunAudio();
  if (args.value != 0) return STATUS_INVALID_PARAMETER;
  StopRunning();
  return STATUS_SUCCESS;
}

// A selector the driver does not know is refused: answered with success and
// no value, a program could not tell it from a value of 0.
NTSTATUS QUVOAVBUserClient::GetAudioEngineProperty(ULONG selector, std::uint32_t* value, bool* valueWritten) {
  MutexHolder run(&fRunMutex);
  const bool running = fRunState.load() == kRunning;
  switch (selector) {
    case kSelectorFixedWord0:
      *value = kFixedWord0Value;
      break;
    case kSelectorFixedWord1:
      *value = kFixedWord1Value;
      break;
    case kPropertyRunState:
      *value = running ? 1 : 0;
      break;
    case kSelectorConnectionMode:
      if (!fProvider) return STATUS_UNSUCCESSFUL;
      *value = static_cast<ULONG>(fProvider->GetConnectionMode());
      break;
    case kSelectorInputHistory:
      // A run the engine dropped keeps no history, though its program has yet to hear of the drop.
      *value = running && fHistoryFrames != 0 ? InputHistoryAnswer({fHistoryFrames, fRunNumInCh}) : 0;
      break;
    case kSelectorRunFrames:
      *value = running ? fFramesPerCallback : 0;
      break;
    case kPropertyOutputMarks:
      *value = running && fOutputMarked ? 1 : 0;
      break;
    default:
      QUVO_LOG("QUVOAVBUserClient::GetAudioEngineProperty: no selector %u\n", selector);
      return STATUS_INVALID_PARAMETER;
  }
  *valueWritten = true;
  return STATUS_SUCCESS;
}

NTSTATUS QUVOAVBUserClient::SendDeviceCommand(SendDeviceCommandArgs& args) {
  if (!fProvider) return STATUS_UNSUCCESSFUL;
  // The payload travels inside the record; a length past it names memory outside the request.
  if (args.payloadLength == 0 || args.payloadLength > kMaxDeviceCommandPayload) return STATUS_INVALID_PARAMETER;
  // The record is the driver's own copy, so the stamp goes into it.
  if (static_cast<UCHAR>(args.command) == kCmdHTTPProxyRequest &&
      !StampHTTPRoute(args.payload, args.payloadLength, fClientType, HTTPRouteStamp())) {
    return STATUS_INVALID_PARAMETER;
  }
  return fProvider->SendSyncCommand(static_cast<UCHAR>(args.command), args.payload, args.payloadLength, nullptr, 0,
                                    nullptr);
}

// Run channel counts index the shared buffer and the engine's buffers in every
// period, so they must fit both, and they cannot change under a running exchange.
NTSTATUS QUVOAVBUserClient::SetRunChannels(const RunChannelsArgs& args) {
  MutexHolder run(&fRunMutex);
  if (fRunState.load() == kRunning) return STATUS_INVALID_PARAMETER;
  LONG maxIn = static_cast<LONG>(sab::kMaxChannels);
  LONG maxOut = maxIn;
  if (fEngine) {
    AudioEngineProperties properties;
    fEngine->GetProperties(&properties);
    maxIn = std::min(maxIn, properties.fComputerInCalcCh);
    maxOut = std::min(maxOut, properties.fComputerOutCalcCh);
  }
  if (args.inputs < 0 || args.outputs < 0 || args.inputs > maxIn || args.outputs > maxOut) {
    return STATUS_INVALID_PARAMETER;
  }
  fRunNumInCh = static_cast<ULONG>(args.inputs);
  fRunNumOutCh = static_cast<ULONG>(args.outputs);
  // The counts of a run the engine dropped are replaced, not cleared at the next run.
  fRunState.store(kStopped);
  return STATUS_SUCCESS;
}

NTSTATUS QUVOAVBUserClient::CreateAudioBuffer(const CreateAudioBufferArgs& args) {
  MutexHolder run(&fRunMutex);
  if (fBufferMdl || fBufferSwitchMdl || fEventTimeMdl || !fEngine) {
    FreeAudioBuffer();
    return STATUS_UNSUCCESSFUL;
  }
  if (!args.event || !args.buffer || !args.bufferSwitch || !args.eventTime) return STATUS_INVALID_PARAMETER;
  fAudioEvent = ReferenceUserEvent(args.event);
  fBuffer =
      static_cast<std::uint8_t*>(MapAndLockUserBuffer(&fBufferMdl, reinterpret_cast<PVOID>(args.buffer), sab::kSize));
  fBufferSwitch = static_cast<ULONG*>(
      MapAndLockUserBuffer(&fBufferSwitchMdl, reinterpret_cast<PVOID>(args.bufferSwitch), sizeof(ULONG)));
  fEventTime =
      MapAndLockUserBuffer(&fEventTimeMdl, reinterpret_cast<PVOID>(args.eventTime), fPeriodTimesAsked ? 16 : 8);
  if (!fAudioEvent || !fBuffer || !fBufferSwitch || !fEventTime ||
      reinterpret_cast<std::uintptr_t>(fBufferSwitch) % alignof(ULONG) != 0) {
    FreeAudioBuffer();
    return STATUS_UNSUCCESSFUL;
  }
  // Only an aligned word can be stored whole, as with the period word.
  if (fPeriodTimesAsked && reinterpret_cast<std::uintptr_t>(fEventTime) % alignof(std::uint64_t) == 0) {
    fPeriodTime = static_cast<std::uint64_t*>(fEventTime) + 1;
  }
  fBufferIndex = 1;
  std::atomic_ref(*fBufferSwitch).store(0);
  // The engine's first period would otherwise be the first to reach each page
  // of the program's buffer (0.2 to 1.3 ms on a virtual machine, as long as a
  // period at 64 frames), fall behind the device and hand the program the
  // next periods back to back, of which its audio thread skips one. Touched
  // here, the pages cost the first period nothing; the touch changes no byte
  // a program may be writing meanwhile.
  for (std::size_t page = 0; page < sab::kSize; page += PAGE_SIZE) {
    std::atomic_ref(fBuffer[page]).fetch_add(0, std::memory_order_relaxed);
  }
  return STATUS_SUCCESS;
}

NTSTATUS QUVOAVBUserClient::FreeAudioBuffer() {
  // The engine lets go of the client before the counts its period reads
  // change or the areas it writes are unlocked: a client closed while it ran
  // had them cleared under a period in progress.
  MutexHolder run(&fRunMutex);
  StopRunning();
  fBuffer = nullptr;
  fBufferSwitch = nullptr;
  fEventTime = nullptr;
  fPeriodTime = nullptr;
  UnlockUserBuffer(&fBufferMdl);
  UnlockUserBuffer(&fBufferSwitchMdl);
  UnlockUserBuffer(&fEventTimeMdl);
  DropEvent(fAudioEvent);
  return STATUS_SUCCESS;
}

NTSTATUS QUVOAVBUserClient::RunAudio() {
  if (!fBuffer || !fBufferSwitch || !fEventTime || !fEngine) return STATUS_INVALID_PARAMETER;
  // The engine's period path may be inside this client, exchanging a half:
  // a second start would reset the half and clear the exchange mark under
  // it, and the program would take a half written meanwhile as whole.
  if (fRunState.load() == kRunning) {
    QUVO_LOG("RunAudio refused: the client runs already; stop it first\n");
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (fRunState.exchange(kStopped) == kDroppedByEngine) {
    fRunNumInCh = 0;
    fRunNumOutCh = 0;
  }
  // The run takes the engine's period and channel counts as the engine adds
  // it (AudioEngineJoining), not as read here: another program may change
  // them in between.
  return fEngine->ClientStartAudio(this) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

bool QUVOAVBUserClient::AudioEngineJoining(const AudioEngineProperties& properties) {
  const auto frames = static_cast<ULONG>(properties.fSampleFramesPerCallback);
  if (fRunNumInCh > sab::kMaxChannels || fRunNumOutCh > sab::kMaxChannels ||
      fRunNumInCh > static_cast<ULONG>(properties.fComputerInCalcCh) ||
      fRunNumOutCh > static_cast<ULONG>(properties.fComputerOutCalcCh) || frames > sab::kFramesPerHalf) {
    QUVO_LOG(
        "RunAudio failed: fRunNumInCh = %d, fRunNumOutCh = %d, fComputerInCalcCh = %d, fComputerOutCalcCh = %d, "
        "fSampleFramesPerCallback = %d\n",
        fRunNumInCh, fRunNumOutCh, properties.fComputerInCalcCh, properties.fComputerOutCalcCh, frames);
    return false;
  }
  fFramesPerCallback = frames;
  fBufferIndex = 1;
  std::atomic_ref(*fBufferSwitch).store(0);
  fPeriods.exchanging = false;
  StorePeriodWord();
  // A client that plays nothing leaves the rest of each input half unused: a
  // history of its input there lets its audio thread wake later than two
  // periods without losing them.
  fHistoryFrames =
      fRunNumOutCh == 0 && fRunNumInCh != 0 && sab::HistorySlots(frames) >= sab::kFewestHistorySlots ? frames : 0;
  // Only a program handed periods marks the output it wrote for them, and
  // only one that said it would: the halves of one that does not would all
  // seem late.
  fOutputMarked = fOutputMarksAsked && fRunNumOutCh != 0 && fRunNumInCh != 0 && fEngine->RepeatsUnwrittenOutput() &&
                  sab::OutputWrittenWordFits(frames) && fLastOutput.Prepare(fRunNumOutCh, frames);
  fHandedOverIn[0].reset();
  fHandedOverIn[1].reset();
  fRepeated = false;
  if (fOutputMarked) {
    for (ULONG half = 0; half < 2; ++half) {
      std::atomic_ref(*reinterpret_cast<std::uint64_t*>(fBuffer + sab::OutputWrittenOffset(half))).store(0);
    }
  }
  fRunState.store(kRunning);
  return true;
}

void QUVOAVBUserClient::StopRunning() {
  fRunState.store(kStopped);
  if (fEngine) fEngine->ClientStopAudio(this);
  fRunNumInCh = 0;
  fRunNumOutCh = 0;
  fHistoryFrames = 0;
  fOutputMarked = false;
}

bool QUVOAVBUserClient::IsAudioReady() const {
  return fBuffer && fBufferSwitch && fEventTime && fRunState.load() == kRunning;
}

void QUVOAVBUserClient::AudioInputCallback(ULONGLONG, const std::int32_t* input, LONGLONG inputBegan) {
  if (!IsAudioReady() || fRunNumInCh == 0) return;
  BeginExchange();
  const ULONG half = fBufferIndex == 1 ? 0 : 1;
  const std::size_t bytes = std::size_t(fFramesPerCallback) * sizeof(std::int32_t);
  const std::uint32_t number = (fPeriods.handedOver + 1) & sab::CountMask(sab::kHandedOverBits);
  for (ULONG channel = 0; channel < fRunNumInCh; ++channel) {
    const std::int32_t* period = input + std::size_t(channel) * fFramesPerCallback;
    std::memcpy(fBuffer + sab::InputOffset(channel, half), period, bytes);
    if (fHistoryFrames != 0) std::memcpy(fBuffer + sab::HistoryOffset(channel, fHistoryFrames, number), period, bytes);
  }
  fHandedOverIn[half] = number;
  fBufferIndex ^= 1;
  std::atomic_ref(*fBufferSwitch).store(fBufferIndex);
  fPeriods.exchanging = false;
  ++fPeriods.handedOver;
  fPeriods.half = fBufferIndex;
  if (std::exchange(fOutputLate, false)) ++fPeriods.playedLate;
  // Before the period word, whose store publishes it with the period.
  if (fPeriodTime) {
    std::atomic_ref(*fPeriodTime)
        .store(sab::PeriodTimeWord(fPeriods.handedOver, inputBegan), std::memory_order_relaxed);
  }
  StorePeriodWord();
  KeSetEvent(fAudioEvent, kAudioEventIncrement, FALSE);
}

void QUVOAVBUserClient::AudioPeriodsSkipped(ULONGLONG, ULONG periods) {
  if (!IsAudioReady() || fRunNumInCh == 0) return;
  fPeriods.notHandedOver += periods;
  StorePeriodWord();
}

void QUVOAVBUserClient::AudioInputLost(ULONGLONG) {
  if (!IsAudioReady() || fRunNumInCh == 0) return;
  // The half whose output this period took is the program's next to fill,
  // but the program never hears of this period: silenced, it is not played
  // once more two periods on. The next period takes the other half.
  BeginExchange();
  const ULONG half = fBufferIndex == 1 ? 0 : 1;
  for (ULONG channel = 0; channel < fRunNumOutCh; ++channel) {
    std::memset(fBuffer + sab::OutputOffset(channel, half), 0, std::size_t(fFramesPerCallback) * sizeof(std::int32_t));
  }
  fHandedOverIn[half].reset();
  fBufferIndex ^= 1;
  fOutputLate = false;  // the period is counted once, as not handed over
  fPeriods.exchanging = false;
  ++fPeriods.notHandedOver;
  StorePeriodWord();
}

void QUVOAVBUserClient::AudioOutputLate(ULONGLONG) { fOutputLate = fRunNumOutCh != 0; }

void QUVOAVBUserClient::StorePeriodWord() {
  // Only an aligned word can be stored whole; a program that gave another gets no counts.
  if (reinterpret_cast<std::uintptr_t>(fEventTime) % alignof(std::uint64_t) == 0) {
    std::atomic_ref(*static_cast<std::uint64_t*>(fEventTime)).store(sab::PeriodWord(fPeriods));
  }
}

void QUVOAVBUserClient::BeginExchange() {
  if (fPeriods.exchanging) return;
  fPeriods.exchanging = true;
  StorePeriodWord();
  // The mark must be seen before the half is read or written: a program that
  // finds it unmarked after processing the half (its own full fence between)
  // then knows this period has not touched it yet.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void QUVOAVBUserClient::AudioOutputCallback(ULONGLONG, std::int32_t* output) {
  if (!IsAudioReady()) return;
  // A client that runs no input is handed no period, and its word counts nothing.
  if (fRunNumInCh != 0) BeginExchange();
  if (fRunNumOutCh == 0) return;
  const ULONG half = fBufferIndex == 1 ? 0 : 1;
  // A half the program has yet to write for its last period holds the output
  // of two periods before, or part of this one's: the last period's output
  // played again breaks the audio once, where it repeats, not twice. Only
  // once in a row: a program later still breaks it at every period repeated
  // again, and every other one played from the halves as they are.
  const std::optional<bool> written = OutputWritten(half);
  const bool repeat = written == false && fLastOutput.Holds() && !fRepeated;
  fRepeated = repeat;
  const bool fromLast = written == true || repeat;
  for (ULONG channel = 0; channel < fRunNumOutCh; ++channel) {
    const auto* shared = reinterpret_cast<const std::int32_t*>(fBuffer + sab::OutputOffset(channel, half));
    if (written == true) fLastOutput.Keep(channel, shared);
    const std::int32_t* played = fromLast ? fLastOutput.Channel(channel) : shared;
    std::int32_t* mix = output + std::size_t(channel) * fFramesPerCallback;
    for (ULONG frame = 0; frame < fFramesPerCallback; ++frame) {
      // Every running client adds its share; the sum wraps like the device's mixer.
      mix[frame] = static_cast<std::int32_t>(static_cast<std::uint32_t>(mix[frame]) +
                                             static_cast<std::uint32_t>(played[frame] >> 8));
    }
  }
  if (written == true) fLastOutput.Kept();
}

std::optional<bool> QUVOAVBUserClient::OutputWritten(ULONG half) const {
  if (!fOutputMarked || !fHandedOverIn[half]) return std::nullopt;
  // Against the program's release after its callback: the output it marked is whole here.
  const std::uint64_t word =
      std::atomic_ref(*reinterpret_cast<std::uint64_t*>(fBuffer + sab::OutputWrittenOffset(half)))
          .load(std::memory_order_acquire);
  return word == sab::OutputWrittenWord(*fHandedOverIn[half]);
}

// Told on the thread that changed the engine, while the program's own
// requests may run: only the run state changes here, and only from running.
void QUVOAVBUserClient::AudioEnginePropertiesChanged() {
  ULONG running = kRunning;
  fRunState.compare_exchange_strong(running, kDroppedByEngine);
}

NTSTATUS QUVOAVBUserClient::EnableHTTPResponses(const EnableHTTPResponsesArgs& args) {
  const bool readerTellsItsPlace = (args.slotCount & HTTPResponseRing::kReaderTellsItsPlace) != 0;
  const ULONG slotCount = args.slotCount & ~HTTPResponseRing::kReaderTellsItsPlace;
  if (!args.event || !slotCount || !args.ringSize || !args.ring || !args.writeIndex) {
    return STATUS_INVALID_PARAMETER;
  }
  // Slots are written at slot x 4096: a ring shorter than its slots would be written past its end.
  if (slotCount > kMaxHTTPResponseSlots ||
      std::uint64_t(slotCount) * HTTPResponseRing::kSlotSize > std::uint64_t(args.ringSize)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (fRingMdl || fWriteIndexMdl) {
    DisableHTTPResponses();
    QUVO_LOG("faile to enable http responses\n");
    return STATUS_UNSUCCESSFUL;
  }
  PKEVENT event = ReferenceUserEvent(args.event);
  PMDL ringMdl = nullptr;
  PMDL writeIndexMdl = nullptr;
  auto* ring = static_cast<std::uint8_t*>(
      MapAndLockUserBuffer(&ringMdl, reinterpret_cast<PVOID>(args.ring), slotCount * HTTPResponseRing::kSlotSize));
  const ULONG indexBytes = readerTellsItsPlace ? sizeof(HTTPResponseRing::IndexWords) : sizeof(ULONG);
  auto* writeIndex =
      static_cast<ULONG*>(MapAndLockUserBuffer(&writeIndexMdl, reinterpret_cast<PVOID>(args.writeIndex), indexBytes));
  if (!event || !ring || !writeIndex || reinterpret_cast<std::uintptr_t>(writeIndex) % alignof(ULONG) != 0) {
    UnlockUserBuffer(&ringMdl);
    UnlockUserBuffer(&writeIndexMdl);
    DropEvent(event);
    DisableHTTPResponses();
    return STATUS_UNSUCCESSFUL;
  }
  SpinLockHolder spin(&fHTTPLock);
  fHTTPEvent = event;
  fRing = ring;
  fWriteIndex = writeIndex;
  fReadIndex = readerTellsItsPlace ? writeIndex + 1 : nullptr;
  fRingMdl = ringMdl;
  fWriteIndexMdl = writeIndexMdl;
  fSlotCount = slotCount;
  fRingSize = slotCount * HTTPResponseRing::kSlotSize;
  fCurrentSlot = 0;
  fReaderGivenUp = false;
  std::atomic_ref(*fWriteIndex).store(0);
  return STATUS_SUCCESS;
}

NTSTATUS QUVOAVBUserClient::DisableHTTPResponses() {
  PMDL ringMdl;
  PMDL writeIndexMdl;
  PKEVENT event;
  {
    SpinLockHolder spin(&fHTTPLock);
    ringMdl = std::exchange(fRingMdl, nullptr);
    writeIndexMdl = std::exchange(fWriteIndexMdl, nullptr);
    event = std::exchange(fHTTPEvent, nullptr);
    fRing = nullptr;
    fWriteIndex = nullptr;
    fReadIndex = nullptr;
    fRingSize = 0;
    fSlotCount = 0;
    fCurrentSlot = 0;
  }
  UnlockUserBuffer(&ringMdl);
  UnlockUserBuffer(&writeIndexMdl);
  DropEvent(event);
  return STATUS_SUCCESS;
}

HTTPRouteResult QUVOAVBUserClient::PostHTTPResponse(const void* data, ULONG length, HTTPRoomWait wait) {
  SpinLockHolder spin(&fHTTPLock);
  const HTTPRouteResult result = CopyHTTPResponse(data, length, wait);
  // An answer that waits for room is offered again: it counts once, when taken or dropped.
  if (result != HTTPRouteResult::kNoRoom) ++fHTTPResponsesReceived;
  return result;
}

HTTPRouteResult QUVOAVBUserClient::CopyHTTPResponse(const void* data, ULONG length, HTTPRoomWait wait) {
  if (!fRing || length > HTTPResponseRing::kSlotSize || length < kHTTPProxyHeaderBytes) {
    return HTTPRouteResult::kDropped;
  }
  const ULONG next = fCurrentSlot + 1 == fSlotCount ? 0 : fCurrentSlot + 1;
  if (fReadIndex) {
    // The reader stores its place after it has taken the slot, so a slot up
    // to its place is free; one it has not reached yet is not. A place read
    // before the reader moved on only makes the answer wait a little longer.
    const ULONG read = std::atomic_ref(*fReadIndex).load(std::memory_order_acquire);
    if (fReaderGivenUp) {
      // Answers cut short are lost to it anyway: it gets more only once it
      // has read everything, so it cannot make the others wait once again
      // for each answer.
      if (read != fCurrentSlot) return HTTPRouteResult::kDropped;
      fReaderGivenUp = false;
    }
    if (next == read) {
      if (wait == HTTPRoomWait::kMayWait) return HTTPRouteResult::kNoRoom;
      fReaderGivenUp = true;
      QUVO_LOG("HTTP response ring of client %u full: its reader is given up on until it has read all\n",
               ConnectionHandle());
      return HTTPRouteResult::kDropped;
    }
  }
  fCurrentSlot = next;
  std::uint8_t* slot = fRing + std::size_t(fCurrentSlot) * HTTPResponseRing::kSlotSize;
  std::memcpy(slot, data, length);
  WritePacketU32(slot + kHTTPProxyRouteOffset, fClientType);
  std::atomic_ref(*fWriteIndex).store(fCurrentSlot, std::memory_order_release);
  KeSetEvent(fHTTPEvent, IO_NO_INCREMENT, FALSE);
  return HTTPRouteResult::kDelivered;
}
