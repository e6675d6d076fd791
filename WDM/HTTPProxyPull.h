#pragma once
// Pulls the interface's HTTP proxy packets to the adapter: an unsolicited
// message carries the first packet, and every packet routed starts a read
// (command 129) of the next, until the interface answers one without payload.
// The device's lengths are believed only as far as the bytes it really sent.
//
// A packet whose client's reader has not made room in its ring is held, and
// the next is read only once the packet is in: the interface keeps the rest
// meanwhile, and nothing is written over. The packet is offered again every
// kRetryMilliseconds; after kReaderPatienceMilliseconds the reader is given up
// on (the client drops the packet), so a reader that has stopped holds up the
// other clients of the interface for that long at most.

#include "WDM/CommandPacket.h"
#include "WDM/DeviceCommand.h"
#include "WDM/DriverThreads.h"
#include "WDM/HTTPRoute.h"
#include "platform/kernel/SpinLock.h"

class DeviceProvider;
class KSAdapter;

inline constexpr ULONG kHTTPProxyReadBufferBytes = kMaxReplyPayload;
// The largest proxy payload one slot or one read can carry.
inline constexpr ULONG kMaxHTTPProxyPayload = kHTTPProxyReadBufferBytes - kHTTPProxyHeaderBytes;
static_assert(kMaxHTTPProxyPayload == 4068);

class HTTPProxyPull {
 public:
  static constexpr LONGLONG kRetryMilliseconds = 1;
  static constexpr LONGLONG kReaderPatienceMilliseconds = 1000;

  explicit HTTPProxyPull(DeviceProvider& provider);
  ~HTTPProxyPull();
  HTTPProxyPull(const HTTPProxyPull&) = delete;
  HTTPProxyPull& operator=(const HTTPProxyPull&) = delete;

  void SetAdapter(KSAdapter* adapter);
  // Nothing is routed once this returns, and nothing is offered again: a
  // packet held is dropped and the chain goes on, as it does for every packet
  // that comes later. Called before the provider's command queue goes.
  void DetachAdapter();
  // The response worker's unsolicited HTTP proxy message (a whole response slot).
  void HandleMessage(const UCHAR* slot);

 private:
  // Hands one packet of `available` bytes on and goes on with the chain.
  void Deliver(const UCHAR* packet, ULONG available);
  // With fLock held: offers the packet to its client.
  HTTPRouteResult RouteLocked(const UCHAR* packet, ULONG length, HTTPRoomWait wait);
  void ReadNext();
  static void ReadCompleted(NTSTATUS status, void* context, DeviceCommand* command);
  static void OfferHeldAgain(PVOID self);

  DeviceProvider& fProvider;
  // Guards the adapter and the held packet.
  KSPIN_LOCK fLock = 0;
  KSAdapter* fAdapter = nullptr;
  TimerThread* fRetryTimer = nullptr;
  ULONG fHeldLength = 0;  // 0: no packet held
  LONGLONG fHeldSince = 0;
  UCHAR fHeld[kHTTPProxyReadBufferBytes] = {};
  UCHAR fReadBuffer[kHTTPProxyReadBufferBytes] = {};
};
