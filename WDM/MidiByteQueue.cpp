/*
 * Holds bytes in a fixed circular buffer, described by the oldest byte's index and a count. Peek
 * copies without removing, so a reader follows it with Consume for what it used. Each call takes
 * the lock separately.
 */
#include "WDM/MidiByteQueue.h"

#include <algorithm>
#include <cstring>

#include "WDM/KernelLocks.h"

MidiByteQueue::MidiByteQueue(ULONG capacity) {
  KeInitializeSpinLock(&fLock);
  if (capacity == 0) return;
  fStorage = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, capacity, kQuvoPoolTag));
  if (fStorage) fCapacity = capacity;
}

MidiByteQueue::~MidiByteQueue() {
  if (fStorage) ExFreePoolWithTag(fStorage, kQuvoPoolTag);
}

bool MidiByteQueue::Append(const UCHAR* bytes, ULONG count) {
  SpinLockHolder holder(&fLock);
  if (count > fCapacity - fCount) return false;
  ULONG tail = (fHead + fCount) % fCapacity;
  // With capacity 4096 and the tail at 4090, ten bytes split into 6 at the end and 4 at the start.
  ULONG first = std::min(count, fCapacity - tail);
  std::memcpy(fStorage + tail, bytes, first);
  std::memcpy(fStorage, bytes + first, count - first);
  fCount += count;
  return true;
}

ULONG MidiByteQueue::Peek(UCHAR* destination, ULONG length) {
  SpinLockHolder holder(&fLock);
  if (!fStorage) return 0;
  ULONG count = std::min(length, fCount);
  ULONG first = std::min(count, fCapacity - fHead);
  std::memcpy(destination, fStorage + fHead, first);
  std::memcpy(destination + first, fStorage, count - first);
  return count;
}

void MidiByteQueue::Consume(ULONG count) {
  SpinLockHolder holder(&fLock);
  count = std::min(count, fCount);
  fCount -= count;
  // An emptied queue restarts at 0, so the next append is stored in one piece.
  fHead = fCount == 0 ? 0 : (fHead + count) % fCapacity;
}

bool MidiByteQueue::HasData() {
  SpinLockHolder holder(&fLock);
  return fCount > 0;
}

void MidiByteQueue::Clear() {
  SpinLockHolder holder(&fLock);
  fHead = 0;
  fCount = 0;
}
