#pragma once
// The 8-entry MIDI input ring the device writes, one USB-MIDI event packet per
// entry: the service routine moves a scan index over what the device wrote,
// the deferred call delivers from a delivery index behind it and marks each
// delivered entry empty again for the device.

#include "platform/base/WindowsTypes.h"

inline constexpr LONG kMidiInputEntries = 8;
inline constexpr ULONG kMidiInputRingBytes = kMidiInputEntries * sizeof(ULONG);
inline constexpr ULONG kMidiEntryEmpty = 0xFFFFFFFF;

class MidiInputRing {
 public:
  void Attach(UCHAR* ring) { ring_ = ring; }
  // Every entry empty and both indices unknown.
  void Clear();
  // Service routine: true when entries wait for delivery. A ring the device
  // filled before delivery caught up loses everything undelivered.
  bool Scan();
  // Deferred call, under the interrupt lock: the next packet to deliver, its entry emptied.
  bool TakeNext(ULONG* packet);

 private:
  ULONG Read(LONG index) const;
  void MarkEmpty(LONG index);

  UCHAR* ring_ = nullptr;
  LONG deliveryIndex_ = -1;
  LONG scanIndex_ = -1;
};
