#include "WDM/HTTPProxyPull.h"

#include "WDM/DebugLog.h"
#include "WDM/DeviceProvider.h"
#include "WDM/KSAdapter.h"

namespace {

USHORT ReadU16(const UCHAR* bytes) { return static_cast<USHORT>(bytes[0] | (bytes[1] << 8)); }
ULONG ReadU32(const UCHAR* bytes) {
  return ULONG{bytes[0]} | (ULONG{bytes[1]} << 8) | (ULONG{bytes[2]} << 16) | (ULONG{bytes[3]} << 24);
}

}  // namespace

HTTPProxyPull::HTTPProxyPull(DeviceProvider& provider) : fProvider(provider) { KeInitializeSpinLock(&fAdapterLock); }

void HTTPProxyPull::SetAdapter(KSAdapter* adapter) {
  KIRQL irql;
  KeAcquireSpinLock(&fAdapterLock, &irql);
  fAdapter = adapter;
  KeReleaseSpinLock(&fAdapterLock, irql);
}

void HTTPProxyPull::HandleMessage(const UCHAR* slot) {
  ULONG length = ReadU16(slot + 2);
  if (length > kMaxPacketBytes || length < kPacketHeaderBytes + kPacketEpilogueBytes) {
    QUVO_LOG("unsolicited message length %d out of range\n", length);
    return;
  }
  if (Route(slot + kPacketHeaderBytes, length - kPacketHeaderBytes - kPacketEpilogueBytes)) ReadNext();
}

bool HTTPProxyPull::Route(const UCHAR* packet, ULONG available) {
  if (available < kHTTPProxyHeaderBytes) return false;
  ULONG payload = ReadU16(packet + kHTTPProxyLengthOffset);
  if (payload > kMaxHTTPProxyPayload || kHTTPProxyHeaderBytes + payload > available) {
    QUVO_LOG("HTTP proxy payload length %u exceeds the %u bytes received\n", payload, available);
    return false;
  }
  KIRQL irql;
  KeAcquireSpinLock(&fAdapterLock, &irql);
  if (fAdapter) {
    fAdapter->RouteHTTPResponse(ReadU32(packet + kHTTPProxyRouteOffset), packet, kHTTPProxyHeaderBytes + payload);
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
  } else if (command->ActualLength() >= kHTTPProxyHeaderBytes &&
             ReadU16(self->fReadBuffer + kHTTPProxyLengthOffset) != 0) {
    if (self->Route(self->fReadBuffer, command->ActualLength())) self->ReadNext();
  }
  command->Release();
}
