#pragma once
// Relates the USB bus's microframes to the performance counter: an anchor
// {counter time, microframe} read where the bus frame number changes, kept in
// two slots so readers on other processors never see half of one.

#include <atomic>

#include "WDM/PoolAllocation.h"
#include "platform/usb/Usb.h"

class BusTimeCalibrator : public PoolObject {
 public:
  // Obtains the bus interface of `lowerDevice`; false when it has none.
  bool Init(PDEVICE_OBJECT lowerDevice);
  ~BusTimeCalibrator();
  // Reads a new anchor at a frame change; false when none was seen within 10 ms
  // or the read took too long to trust.
  bool Update();
  // Up to 100 updates; false when none succeeds.
  bool ReadInitialAnchor();
  // The bus frame now, extended to 64 bits.
  LONGLONG CurrentFrame();
  // The counter time at which `microframe` begins.
  LONGLONG TimeOfMicroframe(LONGLONG microframe) const;
  // The microframe under way at counter time `time`.
  LONGLONG MicroframeAt(LONGLONG time) const;
  void Publish(LONGLONG time, LONGLONG microframe);
  // An observation that `microframe` had begun by `time`, made a little after
  // it began, by as long as the observer took to look (on a busy computer,
  // milliseconds): the earliest such is the nearest the truth. Taken as the
  // anchor when it places the microframes earlier than the anchor in use, or
  // when that is a second old, as the bus's clock may drift from the counter.
  void Refine(LONGLONG time, LONGLONG microframe);
  LONGLONG Frequency() const { return fFrequency; }

 private:
  struct Anchor {
    LONGLONG time;
    LONGLONG microframe;
  };
  ULONG ReadFrame();

  LONGLONG fFrequency = 0;
  Anchor fAnchors[2] = {};
  std::atomic<LONG> fValid{0};
  USB_BUS_INTERFACE_USBDI_V3 fBus{};
  bool fHaveBus = false;
  // The frame number last read and the wraps seen, for 64-bit frames; read at
  // any level up to HIGH_LEVEL, so kept in atomics rather than under a lock.
  std::atomic<ULONG> fLastFrame{0};
  std::atomic<LONGLONG> fWraps{0};
};
