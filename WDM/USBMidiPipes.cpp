/*
 * Hands each incoming USB MIDI transfer to every listed sink and sends single event packets out.
 * The spin lock guards only the sink list; the pipes are made and released outside it. Start lists
 * the sink before it makes the pipes, so the first packets already find a receiver.
 */
#include "WDM/USBMidiPipes.h"

#include <algorithm>
#include <cstring>

#include "WDM/USBPipeRelease.h"

namespace {

constexpr ULONG kMidiPacketBytes = 4;

}  // namespace

USBMidiPipes::USBMidiPipes() { KeInitializeSpinLock(&fLock); }

void USBMidiPipes::SetEndpoints(const USBD_PIPE_INFORMATION& in, const USBD_PIPE_INFORMATION& out) {
  fInInfo = in;
  fOutInfo = out;
}

bool USBMidiPipes::Start(InputSink* sink) {
  if (!IsAvailable()) return false;
  // The list grows only into room made before the spin lock is taken, and
  // the storage it leaves is freed after the lock is released.
  std::vector<InputSink*> spare;
  // With no room in the list the first pass only reads the size, then reserves unlocked: a full
  // list of 3 gives room for 7. The next pass checks again, since the list may have grown
  // meanwhile.
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&fLock, &irql);
    bool added = true;
    if (std::find(fSinks.begin(), fSinks.end(), sink) == fSinks.end()) {
      if (fSinks.size() < fSinks.capacity()) {
        fSinks.push_back(sink);
      } else if (spare.capacity() > fSinks.size()) {
        spare.assign(fSinks.begin(), fSinks.end());
        spare.push_back(sink);
        fSinks.swap(spare);
      } else {
        added = false;
      }
    }
    const std::size_t size = fSinks.size();
    KeReleaseSpinLock(&fLock, irql);
    if (added) break;
    spare.reserve(2 * size + 1);
  }
  if (fIn) return true;
  fIn = USBInputBulkPipe::Create(DataCallback, nullptr, this, fLowerDevice, fInInfo.MaximumPacketSize);
  fOut = USBOutputBulkPipe::Create(fLowerDevice, fOutInfo.MaximumPacketSize);
  if (!fIn || !fOut || !fIn->Start(fInInfo.PipeHandle) || !fOut->Start(fOutInfo.PipeHandle)) Release();
  return true;
}

void USBMidiPipes::Stop(InputSink* sink) {
  KIRQL irql;
  KeAcquireSpinLock(&fLock, &irql);
  std::erase(fSinks, sink);
  const bool empty = fSinks.empty();
  KeReleaseSpinLock(&fLock, irql);
  // Releasing waits for reads whose callback takes fLock, so doing it with the lock held would
  // deadlock.
  if (empty) Release();
}

void USBMidiPipes::Release() {
  AbortAndRelease(fIn);
  AbortAndRelease(fOut);
}

void USBMidiPipes::DataCallback(PVOID owner, const UCHAR* data, ULONG length) {
  auto* self = static_cast<USBMidiPipes*>(owner);
  // Cuts off a trailing partial packet: 10 bytes deliver 8, and 3 bytes deliver nothing.
  const ULONG whole = length - length % kMidiPacketBytes;
  KeAcquireSpinLockAtDpcLevel(&self->fLock);
  for (InputSink* sink : self->fSinks) {
    if (whole) sink->DataReceived(data, whole);
  }
  KeReleaseSpinLockFromDpcLevel(&self->fLock);
}

bool USBMidiPipes::Write(const ULONG* packet, ULONG bytes) {
  if (!fOut || bytes != kMidiPacketBytes) return false;
  USBOutputBulkPipe::Request* request = fOut->TakeFreeRequest();
  if (!request) return false;
  std::memcpy(request->buffer, packet, kMidiPacketBytes);
  return fOut->Write(request, kMidiPacketBytes);
}
