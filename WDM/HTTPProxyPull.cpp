#include "WDM/HTTPProxyPull.h"

#include "WDM/DebugLog.h"
#include "WDM/DeviceProvider.h"
#include "WDM/KSAdapter.h"

HTTPProxyPull::HTTPProxyPull(DeviceProvider& provider) : fProvider(provider) { KeInitializeSpinLock(&fAdapterLock); }

void HTTPProxyPull::SetAdapter(KSAdapter* adapter) {
  KIRQL irql;
  KeAcquireSpinLock(&fAdapterLock, &irql);
  fAdapter = adapter;
  KeReleaseSpinLock(&fAdapterLock, irql);
}

void HTTPProxyPull::HandleMessage(const UCHAR* slot) {
  ULONG length = ReadPacketU16(slot + kPacketLengthOffset);
  if (length > kMaxPacketBytes || length < kPacketHeaderBytes + kPacketEpilogueBytes) {
    QUVO_LOG("unsolicited message length %d out of range\n", length);
    return;
  }
  if (Route(slot + kPacketHeaderBytes, length - kPacketHeaderBytes - kPacketEpilogueBytes)) ReadNext();
}

bool HTTPProxyPull::Route(const UCHAR* packet, ULONG available) {
  if (available < kHTTPProxyHeaderBytes) return false;
  ULONG payload = ReadPacketU16(packet + kHTTPProxyLengthOffset);
  if (payload > kMaxHTTPProxyPayload || kHTTPProxyHeaderBytes + payload > available) {
    QUVO_LOG("HTTP proxy payload length %u exceeds the %u bytes received\n", payload, available);
    return false;
  }
  KIRQL irql;
  KeAcquireSpinLock(&fAdapterLock, &irql);
  if (fAdapter) {
    fAdapter->RouteHTTPResponse(ReadPacketU32(packet + kHTTPProxyRouteOffset), packet, kHTTPProxyHeaderBytes + payload);
  }
  KeReleaseSpinLock(&fAdapterLock, irql);
  return true;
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
    if (self->Route(self->fReadBuffer, command->ActualLength())) self->ReadNext();
  }
  command->Release();
}
