#pragma once
// The byte FIFO between the device side of a MIDI input stream and port class.
// Its storage is allocated once, when the stream is made: the device side
// appends at dispatch level under the spin lock, where nothing may grow, and a
// reader that stalls must not make the driver take kernel memory without end.

#include "WDM/PoolAllocation.h"
#include "platform/kernel/SpinLock.h"

class MidiByteQueue : public PoolObject {
 public:
  static constexpr ULONG kDefaultCapacity = 4096;

  explicit MidiByteQueue(ULONG capacity = kDefaultCapacity);
  MidiByteQueue(const MidiByteQueue&) = delete;
  MidiByteQueue& operator=(const MidiByteQueue&) = delete;
  ~MidiByteQueue();

  // False when the storage could not be allocated.
  bool IsValid() const { return fStorage != nullptr; }
  ULONG Capacity() const { return fCapacity; }

  // Stores all `count` bytes or none: true only when they were stored.
  bool Append(const UCHAR* bytes, ULONG count);
  ULONG Peek(UCHAR* destination, ULONG length);
  void Consume(ULONG count);
  bool HasData();
  void Clear();

 private:
  KSPIN_LOCK fLock = 0;
  UCHAR* fStorage = nullptr;
  ULONG fCapacity = 0;
  ULONG fHead = 0;  // index of the oldest byte
  ULONG fCount = 0;
};
