#pragma once
// Pulls the interface's HTTP proxy packets to the adapter: an unsolicited
// message carries the first packet, and every packet routed starts a read
// (command 129) of the next, until the interface answers one without payload.
// The device's lengths are believed only as far as the bytes it really sent.

#include "WDM/CommandPacket.h"
#include "WDM/DeviceCommand.h"
#include "platform/kernel/SpinLock.h"

class DeviceProvider;
class KSAdapter;

inline constexpr ULONG kHTTPProxyReadBufferBytes = kMaxReplyPayload;
// The largest proxy payload one slot or one read can carry.
inline constexpr ULONG kMaxHTTPProxyPayload = kHTTPProxyReadBufferBytes - kHTTPProxyHeaderBytes;
static_assert(kMaxHTTPProxyPayload == 4068);

class HTTPProxyPull {
 public:
  explicit HTTPProxyPull(DeviceProvider& provider);
  HTTPProxyPull(const HTTPProxyPull&) = delete;
  HTTPProxyPull& operator=(const HTTPProxyPull&) = delete;

  void SetAdapter(KSAdapter* adapter);
  // Nothing is routed once this returns.
  void DetachAdapter() { SetAdapter(nullptr); }
  // The response worker's unsolicited HTTP proxy message (a whole response slot).
  void HandleMessage(const UCHAR* slot);

 private:
  // Routes one packet of `available` bytes; false when its length does not fit.
  bool Route(const UCHAR* packet, ULONG available);
  void ReadNext();
  static void ReadCompleted(NTSTATUS status, void* context, DeviceCommand* command);

  DeviceProvider& fProvider;
  KSPIN_LOCK fAdapterLock = 0;
  KSAdapter* fAdapter = nullptr;
  UCHAR fReadBuffer[kHTTPProxyReadBufferBytes] = {};
};
