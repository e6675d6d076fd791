/*
 * Posts fixed-size messages into a ring in a program's memory. Create checks the record, takes the
 * event, maps both buffers and zeroes the offset; on failure it deletes the half-built ring,
 * leaving cleanup to the destructor. Write then fills a slot, moves the offset on and signals the
 * event.
 */
#include "WDM/MessageRing.h"

#include <atomic>
#include <cstring>

#include "WDM/PageBuffer.h"
#include "platform/kernel/ObjectManager.h"

MessageRing* MessageRing::Create(const RegisterMessageRingArgs& args, NTSTATUS* status) {
  // Both counts must be positive and their product a ring the host is willing to map.
  std::uint64_t ringSize = static_cast<std::uint64_t>(args.slotSize) * static_cast<std::uint64_t>(args.slotCount);
  // The offset word must be aligned for the atomic access to it.
  if (args.slotCount <= 0 || args.slotSize == 0 || ringSize > kMaxRingSize || args.writeOffset % alignof(ULONG) != 0) {
    *status = STATUS_INVALID_PARAMETER;
    return nullptr;
  }
  auto* ring = new MessageRing;
  if (!ring) {
    *status = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  ring->fKind = args.kind;
  ring->fSlotSize = args.slotSize;
  ring->fRingSize = static_cast<ULONG>(ringSize);
  PVOID event = nullptr;
  if (!NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(args.event), EVENT_MODIFY_STATE,
                                            *ExEventObjectType, UserMode, &event, nullptr))) {
    delete ring;
    *status = STATUS_UNSUCCESSFUL;
    return nullptr;
  }
  ring->fEvent = static_cast<PKEVENT>(event);
  ring->fRing = static_cast<UCHAR*>(
      MapAndLockUserBuffer(&ring->fRingMdl, reinterpret_cast<PVOID>(args.ring), ring->fRingSize));
  ring->fWriteOffset = static_cast<ULONG*>(
      MapAndLockUserBuffer(&ring->fWriteOffsetMdl, reinterpret_cast<PVOID>(args.writeOffset), sizeof(ULONG)));
  if (!ring->fRing || !ring->fWriteOffset) {
    delete ring;
    *status = STATUS_UNSUCCESSFUL;
    return nullptr;
  }
  std::atomic_ref(*ring->fWriteOffset).store(0);
  *status = STATUS_SUCCESS;
  return ring;
}

MessageRing::~MessageRing() {
  UnlockUserBuffer(&fRingMdl);
  UnlockUserBuffer(&fWriteOffsetMdl);
  if (fEvent) ObDereferenceObject(fEvent);
}

void MessageRing::Write(const void* message) {
  std::atomic_ref offsetWord(*fWriteOffset);
  ULONG offset = offsetWord.load();
  // Check and copy use the same local value, so a change by the program in between has no effect.
  // With 64 slots of 64 bytes, 4032 is the last valid offset; 4000 and 4096 become 0.
  if (offset % fSlotSize != 0 || offset > fRingSize - fSlotSize) offset = 0;
  std::memcpy(fRing + offset, message, fSlotSize);
  ULONG next = offset + fSlotSize;
  // Stored after the copy, so a reader seeing the new offset finds the slot filled.
  offsetWord.store(next >= fRingSize ? 0 : next);
  KeSetEvent(fEvent, IO_SOUND_INCREMENT, FALSE);
}
