/*
 * Moves proxy packets from the device to the adapter one at a time. HandleMessage strips the
 * framing of a first packet and ReadCompleted brings the later ones; both pass through Deliver,
 * which routes the packet and reads the next, or holds it for the timer thread to offer again. The
 * spin lock is released before each ReadNext. Without an adapter, packets are dropped while the
 * chain goes on.
 */
#include "WDM/HTTPProxyPull.h"

#include <cstring>
#include <utility>

#include "WDM/DebugLog.h"
#include "WDM/DeviceProvider.h"
#include "WDM/KSAdapter.h"
#include "platform/kernel/Clock.h"

HTTPProxyPull::HTTPProxyPull(DeviceProvider& provider)
    : fProvider(provider), fRetryTimer(new TimerThread(this, OfferHeldAgain)) {
  KeInitializeSpinLock(&fLock);
}

HTTPProxyPull::~HTTPProxyPull() { delete fRetryTimer; }

void HTTPProxyPull::SetAdapter(KSAdapter* adapter) {
  KIRQL irql;
  KeAcquireSpinLock(&fLock, &irql);
  fAdapter = adapter;
  KeReleaseSpinLock(&fLock, irql);
}

void HTTPProxyPull::DetachAdapter() {
  KIRQL irql;
  KeAcquireSpinLock(&fLock, &irql);
  fAdapter = nullptr;
  // Taken out under the lock but deleted outside it: the delete joins the timer thread, whose
  // OfferHeldAgain needs this same lock.
  TimerThread* timer = std::exchange(fRetryTimer, nullptr);
  KeReleaseSpinLock(&fLock, irql);
  // Waits for an offer on its way; none comes after.
  delete timer;
  KeAcquireSpinLock(&fLock, &irql);
  // Looked at only after the join: an offer under way may have finished the packet and read the
  // next, and a second read would share fReadBuffer with it.
  const bool held = std::exchange(fHeldLength, 0) != 0;
  KeReleaseSpinLock(&fLock, irql);
  if (held) ReadNext();
}

void HTTPProxyPull::HandleMessage(const UCHAR* slot) {
  ULONG length = ReadPacketU16(slot + kPacketLengthOffset);
  if (length > kMaxPacketBytes || length < kPacketHeaderBytes + kPacketEpilogueBytes) {
    QUVO_LOG("unsolicited message length %d out of range\n", length);
    return;
  }
  Deliver(slot + kPacketHeaderBytes, length - kPacketHeaderBytes - kPacketEpilogueBytes);
}

void HTTPProxyPull::Deliver(const UCHAR* packet, ULONG available) {
  if (available < kHTTPProxyHeaderBytes) return;
  ULONG payload = ReadPacketU16(packet + kHTTPProxyLengthOffset);
  // The limit also makes the copy into fHeld fit: the header plus 4068 bytes is exactly its size.
  if (payload > kMaxHTTPProxyPayload || kHTTPProxyHeaderBytes + payload > available) {
    QUVO_LOG("HTTP proxy payload length %u exceeds the %u bytes received\n", payload, available);
    return;
  }
  const ULONG length = kHTTPProxyHeaderBytes + payload;
  KIRQL irql;
  KeAcquireSpinLock(&fLock, &irql);
  if (fHeldLength != 0) {
    // Only a device that starts a chain while its last one waits sends this:
    // the chain already has its packet in hand, so this one cannot wait too.
    RouteLocked(packet, length, HTTPRoomWait::kGiveUp);
    KeReleaseSpinLock(&fLock, irql);
    return;
  }
  // Without a running timer nothing would offer a held packet again and the chain would stall, so
  // the client must take it now or lose it.
  const HTTPRoomWait wait = fRetryTimer && fRetryTimer->IsRunning() ? HTTPRoomWait::kMayWait : HTTPRoomWait::kGiveUp;
  if (RouteLocked(packet, length, wait) == HTTPRouteResult::kNoRoom) {
    std::memcpy(fHeld, packet, length);
    fHeldLength = length;
    fHeldSince = static_cast<LONGLONG>(KeQueryInterruptTime());
    SetTimer(fRetryTimer, kRetryMilliseconds, false);
    KeReleaseSpinLock(&fLock, irql);
    return;
  }
  KeReleaseSpinLock(&fLock, irql);
  ReadNext();
}

// Runs at DISPATCH_LEVEL under the spin lock, so the adapter's routing must not block. A dropped
// packet counts as done, and callers go on.
HTTPRouteResult HTTPProxyPull::RouteLocked(const UCHAR* packet, ULONG length, HTTPRoomWait wait) {
  if (!fAdapter) return HTTPRouteResult::kDropped;
  return fAdapter->RouteHTTPResponse(ReadPacketU32(packet + kHTTPProxyRouteOffset), packet, length, wait);
}

void HTTPProxyPull::OfferHeldAgain(PVOID context) {
  auto* self = static_cast<HTTPProxyPull*>(context);
  KIRQL irql;
  KeAcquireSpinLock(&self->fLock, &irql);
  if (self->fHeldLength == 0) {
    KeReleaseSpinLock(&self->fLock, irql);
    return;
  }
  const LONGLONG held = static_cast<LONGLONG>(KeQueryInterruptTime()) - self->fHeldSince;
  // At 999 ms the packet may still wait; at 1000 ms the comparison fails and this offer is the
  // last.
  const HTTPRoomWait wait = held < kReaderPatienceMilliseconds * platform::kernel::kTicksPerMillisecond
                                ? HTTPRoomWait::kMayWait
                                : HTTPRoomWait::kGiveUp;
  if (self->RouteLocked(self->fHeld, self->fHeldLength, wait) == HTTPRouteResult::kNoRoom) {
    SetTimer(self->fRetryTimer, kRetryMilliseconds, false);
    KeReleaseSpinLock(&self->fLock, irql);
    return;
  }
  // Cleared before the next read, or its packet would meet a held one in Deliver and lose the
  // right to wait.
  self->fHeldLength = 0;
  KeReleaseSpinLock(&self->fLock, irql);
  self->ReadNext();
}

void HTTPProxyPull::ReadNext() {
  fProvider.SendAsyncCommand(kCmdHTTPProxyRead, nullptr, 0, fReadBuffer, sizeof fReadBuffer, ReadCompleted, this);
}

void HTTPProxyPull::ReadCompleted(NTSTATUS status, void* context, DeviceCommand* command) {
  auto* self = static_cast<HTTPProxyPull*>(context);
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("CompleteAsyncHTTPProxyCommandProc: status = %08X\n", status);
    // A read that timed out or came back garbled leaves the interface's chain
    // running: without the next read every later answer would wait in the
    // interface for ever. The failed read's packet is lost, which its receiver
    // sees as a gap, failing that one answer.
    if (status != STATUS_DEVICE_OFF_LINE) self->ReadNext();
  } else if (command->ActualLength() >= kHTTPProxyHeaderBytes &&
             ReadPacketU16(self->fReadBuffer + kHTTPProxyLengthOffset) != 0) {
    self->Deliver(self->fReadBuffer, command->ActualLength());
  }
  // Drops the sender's reference; Complete holds another across this call.
  command->Release();
}
