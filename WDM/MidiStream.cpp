/*
 * Moves MIDI between port class and the device provider, in one direction per stream. Incoming
 * packets are decoded into fQueue and port class is notified, after which Read drains the queue
 * through ReadMidiQueue. Outgoing bytes run from Write through EncodeAndSend to the provider, with
 * fTaken and fOutputHeld carrying unfinished work from one Write to the next. Init must succeed
 * before the stream is used, since the other methods use its pointers unchecked.
 */
#include "WDM/MidiStream.h"

#include <utility>

#include "WDM/AdapterMiniport.h"
#include "WDM/DebugLog.h"
#include "WDM/DeviceProvider.h"

namespace {
constexpr ULONG kPacketBytes = sizeof(UsbMidiPacket);
}  // namespace

NTSTATUS ReadMidiQueue(MidiByteQueue& queue, KSSTATE state, AdapterMiniport& miniport, PSERVICEGROUP group,
                       PVOID buffer, ULONG length, PULONG bytesRead) {
  if (!bytesRead || (!buffer && length)) return STATUS_INVALID_PARAMETER;
  *bytesRead = 0;
  if (state != KSSTATE_RUN) {
    queue.Clear();
    QUVO_LOG("MidiStream Read while state not run...\n");
    return STATUS_SUCCESS;
  }
  ULONG read = queue.Peek(static_cast<UCHAR*>(buffer), length);
  queue.Consume(read);
  *bytesRead = read;
  // One notification may cover more bytes than this buffer holds, so the rest is announced again.
  if (read > 0 && queue.HasData()) {
    QUVO_LOG("Still Data Available\n");
    miniport.NotifyPort(group);
  }
  return STATUS_SUCCESS;
}

CQuvoMidiStream::~CQuvoMidiStream() {
  // Init can fail at several points and leaves the cleanup to this destructor, so these pointers
  // may be null.
  if (fProvider) {
    fProvider->StopMidi(this);
    fProvider->Release();
  }
  if (fServiceGroup) fServiceGroup->Release();
  if (fMiniport) fMiniport->Release();
  delete fQueue;
}

NTSTATUS CQuvoMidiStream::Init(AdapterMiniport* miniport, bool capture, DeviceProvider* provider,
                               PSERVICEGROUP* serviceGroup) {
  if (!provider || !miniport || !serviceGroup) return STATUS_INVALID_PARAMETER;
  provider->Retain();
  fProvider = provider;
  fCapture = capture;
  fState = KSSTATE_STOP;
  fTaken = 0;
  fQueue = new MidiByteQueue;
  if (!fQueue || !fQueue->IsValid()) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = PcNewServiceGroup(&fServiceGroup, nullptr);
  if (!NT_SUCCESS(status)) {
    fServiceGroup = nullptr;
    DebugLog("Status %08lx Failed at %s line %d\n", static_cast<unsigned long>(status), "MidiStream", __LINE__);
    return status;
  }
  // The first reference stays with the stream; this one goes to the caller.
  fServiceGroup->AddRef();
  *serviceGroup = fServiceGroup;
  miniport->AddRef();
  fMiniport = miniport;
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoMidiStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportMidiStream)) {
    *object = static_cast<IMiniportMidiStream*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CQuvoMidiStream::SetState(KSSTATE state) {
  fState = state;
  if (state == KSSTATE_RUN) fProvider->StartMidi(this);
  if (state == KSSTATE_STOP) fProvider->StopMidi(this);
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoMidiStream::Read(PVOID buffer, ULONG length, PULONG bytesRead) {
  if (!fCapture) return STATUS_INVALID_DEVICE_REQUEST;
  return ReadMidiQueue(*fQueue, fState, *fMiniport, fServiceGroup, buffer, length, bytesRead);
}

void CQuvoMidiStream::DataReceived(const void* data, ULONGLONG length) {
  if (!fCapture || !data) return;
  ULONG dropped = 0;
  int queued = UsbMidiDecode(static_cast<const UCHAR*>(data), length, *fQueue, &dropped);
  if (dropped) {
    ULONG total = fDroppedPackets.fetch_add(dropped) + dropped;
    QUVO_LOG("MidiStream input full: %lu packets dropped (%lu in all)\n", static_cast<unsigned long>(dropped),
             static_cast<unsigned long>(total));
  }
  if (queued > 0) fMiniport->NotifyPort(fServiceGroup);
}

ULONG CQuvoMidiStream::EncodeAndSend(const UCHAR* source, ULONG length) {
  // The held packet goes first to keep the order; while it is refused no new byte is encoded,
  // because that could overwrite fPacket.
  if (fOutputHeld) {
    if (!fProvider->WriteMidiPacket(reinterpret_cast<const ULONG*>(fPacket.data()), kPacketBytes)) return 0;
    fOutputHeld = false;
  }
  ULONG taken = 0;
  while (taken < length) {
    bool ready = false;
    taken +=
        static_cast<ULONG>(UsbMidiEncode(fEncoder, source + taken, static_cast<int>(length - taken), &ready, &fPacket));
    if (!ready) continue;
    if (!fProvider->WriteMidiPacket(reinterpret_cast<const ULONG*>(fPacket.data()), kPacketBytes)) {
      // The bytes of the refused packet count as taken: they live on in fPacket and must not be
      // encoded again.
      fOutputHeld = true;
      return taken;
    }
  }
  return length;
}

NTSTATUS CQuvoMidiStream::Write(PVOID buffer, ULONG length, PULONG bytesWritten) {
  if (fCapture) return STATUS_INVALID_DEVICE_REQUEST;
  if (!bytesWritten || (!buffer && length)) return STATUS_INVALID_PARAMETER;
  // An earlier Write took these first fTaken bytes without reporting them.
  ULONG skip = fTaken < length ? fTaken : length;
  ULONG taken = skip + EncodeAndSend(static_cast<const UCHAR*>(buffer) + skip, length - skip);
  if (taken == length && !fOutputHeld) {
    *bytesWritten = length;
    fTaken = 0;
    return STATUS_SUCCESS;
  }
  // Port class offers the unreported tail again; the stream skips what it took.
  ULONG reported = taken / kPacketBytes * kPacketBytes;
  // If all taken bytes were reported, no tail might be left to offer again and the held packet
  // would not be retried. With 4-byte packets, 6 taken reports 4 and leaves fTaken at 2; 8 taken
  // also reports 4 and leaves 4; 3 taken reports 0 and leaves 3.
  if (reported == taken) reported = reported >= kPacketBytes ? reported - kPacketBytes : 0;
  *bytesWritten = reported;
  fTaken = taken - reported;
  return STATUS_SUCCESS;
}
