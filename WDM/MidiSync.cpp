/*
 * Turns decoded time code frames into timed quarter-frame messages. DataReceived expands an
 * accepted frame into eight records in a ring; ArmTimer sets the kernel timer for the record at
 * the head, and TimerDpc removes it, sends it to the listed streams and arms the timer again.
 * fLock guards the stream list, the ring, fTimerArmed and fLastCycleStart. It is not recursive:
 * methods ending in Locked expect it held, while ArmTimer and SendQuarterFrame take it themselves.
 * The first running stream attaches the miniport to the engine and the last to stop detaches it.
 */
#include "WDM/MidiSync.h"

#include <utility>

#include "WDM/AudioEngine.h"
#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/KernelLocks.h"
#include "WDM/MidiStream.h"
#include "platform/kernel/Clock.h"

namespace {

constexpr UCHAR kQuarterFrameStatus = 0xF1;
// Frames per second times 100, indexed by rate100Code.
constexpr ULONG kRate100ByCode[] = {2400, 2500, 2997, 3000};
constexpr ULONG kRateCode24 = 0, kRateCode25 = 1, kRateCode23976 = 5;
constexpr ULONG kRate100Code2997 = 2;
constexpr LONGLONG kHundredNanosecondsPerSecond = 10000000;

}  // namespace

bool FrameNumberToTime(ULONGLONG frameNumber, ULONG rateCode, ULONG rate100Code, QuarterFrameTime* time) {
  if (rate100Code >= std::size(kRate100ByCode)) return false;
  ULONGLONG rate = kRate100ByCode[rate100Code];
  ULONGLONG perSecond = (rate + 50) / 100;
  // Ten minutes are a whole number of frames at each listed rate, 17982 at 29.97, while one minute
  // there would be 1798.2; so hours and ten-minute blocks are taken off first.
  ULONGLONG perTenMinutes = rate * 6;
  ULONGLONG perMinute = perTenMinutes / 10;
  ULONGLONG perHour = rate * 36;
  bool dropFrame = (rateCode == 2 || rateCode == 3) && rate100Code == kRate100Code2997;
  // rate * 864 is a day of frames, so the time wraps at midnight.
  ULONGLONG n = frameNumber % (rate * 864);
  time->hours = static_cast<ULONG>(n / perHour);
  n -= time->hours * perHour;
  ULONGLONG tenMinutes = n / perTenMinutes;
  n -= tenMinutes * perTenMinutes;
  // Drop-frame minutes other than each tenth begin at frame 2.
  ULONGLONG skipped = dropFrame && n >= 2 ? 2 : 0;
  // Drop-frame with n = 1799: 1797 / 1798 gives minute 0, then second 59, frame 29. With n = 1800:
  // 1798 / 1798 gives minute 1 and leaves n = 2, which is second 0, frame 2.
  ULONGLONG minuteUnits = (n - skipped) / perMinute;
  time->minutes = static_cast<ULONG>(tenMinutes * 10 + minuteUnits);
  n -= minuteUnits * perMinute;
  time->seconds = static_cast<ULONG>(n / perSecond);
  time->frames = static_cast<ULONG>(n - time->seconds * perSecond);
  return true;
}

// The piece number goes in the high nibble, up to four bits of the time in the low one. For 37
// seconds (0x25), piece 2 gives 0x25 and piece 3 gives 0x32.
bool QuarterFrameByte(const TimecodeFrame& record, UCHAR* data) {
  QuarterFrameTime time{};
  if (record.piece >= CQuvoMidiSync::kPiecesPerCycle ||
      !FrameNumberToTime(record.frameNumber, record.rateCode, record.rate100Code, &time)) {
    return false;
  }
  ULONG nibble = 0;
  switch (record.piece) {
    case 0:
      nibble = time.frames & 0x0F;
      break;
    case 1:
      nibble = (time.frames & 0x10) >> 4;
      break;
    case 2:
      nibble = time.seconds & 0x0F;
      break;
    case 3:
      nibble = (time.seconds & 0x30) >> 4;
      break;
    case 4:
      nibble = time.minutes & 0x0F;
      break;
    case 5:
      nibble = (time.minutes & 0x30) >> 4;
      break;
    case 6:
      nibble = time.hours & 0x0F;
      break;
    default: {
      ULONG rate = 3;
      if (record.rateCode == kRateCode24 || record.rateCode == kRateCode23976) {
        rate = 0;
      } else if (record.rateCode == kRateCode25) {
        rate = 1;
      } else if (record.rate100Code == kRate100Code2997) {
        rate = 2;
      }
      // Hours stay below 24, so one bit of them is left for this piece and the rate sits above it:
      // hour 17 at 25 frames gives 1 | 1 << 1 = 3, so the byte is 0x73.
      nibble = ((time.hours & 0x10) >> 4) | rate << 1;
    }
  }
  *data = static_cast<UCHAR>(record.piece << 4 | nibble);
  return true;
}

CQuvoMidiSync::CQuvoMidiSync() {
  KeInitializeSpinLock(&fLock);
  KeInitializeDpc(&fDpc, &CQuvoMidiSync::TimerDpc, this);
  KeInitializeTimer(&fTimer);
}

NTSTATUS CQuvoMidiSync::Create(CQuvoMidiSync** miniport) {
  *miniport = new CQuvoMidiSync;
  if (!*miniport) return STATUS_INSUFFICIENT_RESOURCES;
  (*miniport)->AddRef();
  return STATUS_SUCCESS;
}

void CQuvoMidiSync::Setup(KSAdapter* adapter) { AttachAdapter(adapter); }

CQuvoMidiSync::~CQuvoMidiSync() {
  KeCancelTimer(&fTimer);
  // Cancelling the timer does not recall a DPC already queued, and TimerDpc works on this object,
  // so queued ones are run out first.
  KeFlushQueuedDpcs();
  {
    SpinLockHolder holder(&fLock);
    EmptyQueueLocked();
  }
  AttachToEngine(false);
}

NTSTATUS CQuvoMidiSync::NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE, ULONG, BOOLEAN capture,
                                  PKSDATAFORMAT, PSERVICEGROUP* serviceGroup) {
  if (!stream || !serviceGroup) return STATUS_INVALID_PARAMETER;
  *stream = nullptr;
  if (!capture) return STATUS_INVALID_PARAMETER;
  auto* created = new CQuvoMidiSyncStream(outerUnknown);
  if (!created) return STATUS_INSUFFICIENT_RESOURCES;
  created->NonDelegatingAddRef();
  NTSTATUS status = created->Init(this, serviceGroup);
  if (!NT_SUCCESS(status)) {
    DebugLog("Failed to init new stream\n");
    created->NonDelegatingRelease();
    return status;
  }
  *stream = created;
  return STATUS_SUCCESS;
}

void CQuvoMidiSync::AttachToEngine(bool attach) {
  KSAdapter* adapter = Adapter();
  AudioEngine* engine = adapter ? adapter->Engine() : nullptr;
  if (engine) engine->AttachTimecodeSink(attach ? static_cast<InputSink*>(this) : nullptr);
}

// Callers cancel the timer first, since fTimerArmed is cleared too; left set, it would make
// ArmTimer return without setting a timer.
void CQuvoMidiSync::EmptyQueueLocked() {
  fQueueHead = 0;
  fQueueCount = 0;
  fTimerArmed = false;
}

void CQuvoMidiSync::StreamStarted(CQuvoMidiSyncStream* stream) {
  bool first = false;
  {
    SpinLockHolder holder(&fLock);
    for (ULONG i = 0; i < fStreamCount; ++i) {
      if (fStreams[i] == stream) return;
    }
    if (fStreamCount == kMaxStreams) {
      QUVO_LOG("MidiSync: no room for another running stream\n");
      return;
    }
    fStreams[fStreamCount++] = stream;
    first = fStreamCount == 1;
    if (first) {
      KeCancelTimer(&fTimer);
      EmptyQueueLocked();
      // An odd value, so it cannot equal the even frame number that starts a cycle.
      fLastCycleStart = ~0ull;
    }
  }
  if (first) AttachToEngine(true);
}

void CQuvoMidiSync::StreamStopped(CQuvoMidiSyncStream* stream) {
  {
    SpinLockHolder holder(&fLock);
    ULONG i = 0;
    while (i < fStreamCount && fStreams[i] != stream) ++i;
    // Not being listed is normal: a paused stream comes here again from its destructor.
    if (i == fStreamCount) return;
    fStreams[i] = fStreams[--fStreamCount];
    fStreams[fStreamCount] = nullptr;
    if (fStreamCount > 0) return;
  }
  // Detaching comes first so that new frames do not refill the queue and arm the timer again after
  // the cancel.
  AttachToEngine(false);
  KeCancelTimer(&fTimer);
  // A timer routine already running delivers only to listed streams, of which there are none.
  SpinLockHolder holder(&fLock);
  EmptyQueueLocked();
}

void CQuvoMidiSync::PushLocked(const TimecodeFrame& record) {
  constexpr ULONG capacity = kPiecesPerCycle * kQueuedCycles;
  if (fQueueCount == capacity) {
    // Full: the oldest cycle (what is left of it) goes.
    do {
      // The head may be in mid-cycle: at piece 3, pieces 3 to 7 go and 27 of the 32 records stay.
      // One record goes before the test because the head may itself be piece 0.
      fQueueHead = (fQueueHead + 1) % capacity;
      --fQueueCount;
    } while (fQueueCount > 0 && fQueue[fQueueHead].piece != 0);
    ULONG dropped = fDroppedCycles.fetch_add(1) + 1;
    QUVO_LOG("MidiSync: frame queue full, oldest cycle dropped (%lu in all)\n", static_cast<unsigned long>(dropped));
  }
  fQueue[(fQueueHead + fQueueCount) % capacity] = record;
  ++fQueueCount;
}

void CQuvoMidiSync::DataReceived(const void* data, ULONGLONG length) {
  if (!data || length != sizeof(TimecodeFrame)) return;
  TimecodeFrame frame = *static_cast<const TimecodeFrame*>(data);
  {
    SpinLockHolder holder(&fLock);
    // Eight quarter frames last two frames, so only even frame numbers start a cycle; a repeat of
    // the last start is ignored.
    if (frame.frameNumber % 2 != 0 || frame.frameNumber == fLastCycleStart) return;
    fLastCycleStart = frame.frameNumber;
  }
  for (ULONG piece = 0; piece < kPiecesPerCycle; ++piece) {
    {
      SpinLockHolder holder(&fLock);
      PushLocked(frame);
    }
    ArmTimer();
    // The eight records keep one frameNumber, so their pieces describe the same moment; only the
    // due time and the piece advance. The incoming record must have piece 0, which PushLocked
    // takes as the start of a cycle.
    frame.time += frame.quarterDuration;
    ++frame.piece;
  }
}

void CQuvoMidiSync::ArmTimer() {
  ULONGLONG due = 0;
  {
    SpinLockHolder holder(&fLock);
    if (fTimerArmed || fQueueCount == 0) return;
    fTimerArmed = true;
    due = fQueue[fQueueHead].time;
  }
  LARGE_INTEGER frequency{};
  ULONGLONG now = static_cast<ULONGLONG>(KeQueryPerformanceCounter(&frequency).QuadPart);
  LARGE_INTEGER relative{};
  relative.QuadPart = -1;
  if (due > now && frequency.QuadPart > 0) {
    ULONGLONG ahead = due - now;
    ULONGLONG perSecond = static_cast<ULONGLONG>(frequency.QuadPart);
    // KeSetTimer reads a negative value as a relative time in 100 ns units. Whole seconds are
    // converted apart from the remainder to keep the products small on a long wait: 7,500,000
    // ticks at 3 MHz give 20,000,000 + 5,000,000, or 2.5 seconds.
    relative.QuadPart = -static_cast<LONGLONG>(ahead / perSecond * kHundredNanosecondsPerSecond +
                                               ahead % perSecond * kHundredNanosecondsPerSecond / perSecond);
    if (relative.QuadPart == 0) relative.QuadPart = -1;
  }
  KeSetTimer(&fTimer, relative, &fDpc);
}

void CQuvoMidiSync::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* self = static_cast<CQuvoMidiSync*>(context);
  TimecodeFrame record{};
  bool have = false;
  {
    SpinLockHolder holder(&self->fLock);
    self->fTimerArmed = false;
    if (self->fQueueCount > 0) {
      record = self->fQueue[self->fQueueHead];
      self->fQueueHead = (self->fQueueHead + 1) % (kPiecesPerCycle * kQueuedCycles);
      --self->fQueueCount;
      have = true;
    }
  }
  if (!have) return;
  // Sent with fLock released, because SendQuarterFrame takes it.
  self->SendQuarterFrame(record);
  self->ArmTimer();
}

void CQuvoMidiSync::SendQuarterFrame(const TimecodeFrame& record) {
  UCHAR data = 0;
  if (!QuarterFrameByte(record, &data)) return;
  // Held across the deliveries so that StreamStopped cannot unlist a stream, and its destructor
  // cannot go on, while Deliver runs.
  SpinLockHolder holder(&fLock);
  for (ULONG i = 0; i < fStreamCount; ++i) fStreams[i]->Deliver(data);
}

CQuvoMidiSyncStream::~CQuvoMidiSyncStream() {
  // Out of the running list before anything goes.
  if (fMiniport) {
    fMiniport->StreamStopped(this);
    fMiniport->Release();
  }
  if (fServiceGroup) fServiceGroup->Release();
  delete fQueue;
}

NTSTATUS CQuvoMidiSyncStream::Init(CQuvoMidiSync* miniport, PSERVICEGROUP* serviceGroup) {
  fState = KSSTATE_STOP;
  fQueue = new MidiByteQueue;
  if (!fQueue || !fQueue->IsValid()) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = PcNewServiceGroup(&fServiceGroup, nullptr);
  if (!NT_SUCCESS(status)) {
    fServiceGroup = nullptr;
    DebugLog("Status %08lx Failed at %s line %d\n", static_cast<unsigned long>(status), "MidiSync", __LINE__);
    return status;
  }
  fServiceGroup->AddRef();
  *serviceGroup = fServiceGroup;
  miniport->AddRef();
  fMiniport = miniport;
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoMidiSyncStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportMidiStream)) {
    *object = static_cast<IMiniportMidiStream*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CQuvoMidiSyncStream::SetState(KSSTATE state) {
  // Stored before the stream is listed, or Deliver would refuse the first pieces. Streaming states
  // change in order, so leaving RUN passes through PAUSE, which unlists the stream.
  fState = state;
  fQueue->Clear();
  if (state == KSSTATE_PAUSE) fMiniport->StreamStopped(this);
  if (state == KSSTATE_RUN) fMiniport->StreamStarted(this);
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoMidiSyncStream::Read(PVOID buffer, ULONG length, PULONG bytesRead) {
  return ReadMidiQueue(*fQueue, fState, *fMiniport, fServiceGroup, buffer, length, bytesRead);
}

void CQuvoMidiSyncStream::Deliver(UCHAR data) {
  if (fState != KSSTATE_RUN) return;
  const UCHAR message[2] = {kQuarterFrameStatus, data};
  // When Append fails, this message is lost and port class is not notified.
  if (!fQueue->Append(message, sizeof message)) return;
  fMiniport->NotifyPort(fServiceGroup);
}
