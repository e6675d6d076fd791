#pragma once
// The kernel side of one message ring a program registered: its event, its
// write-offset word and its slots, locked and mapped while registered.

#include "WDM/public/ControlRecords.h"
#include "WDM/PoolAllocation.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/UserMemory.h"

class MessageRing : public PoolObject {
 public:
  // Largest ring the host maps (the programs use 64 slots of 64 bytes).
  static constexpr ULONG kMaxRingSize = 1u << 20;

  // Validates and locks what the record names; the status says why not.
  static MessageRing* Create(const RegisterMessageRingArgs& args, NTSTATUS* status);
  ~MessageRing();
  MessageRing(const MessageRing&) = delete;
  MessageRing& operator=(const MessageRing&) = delete;

  LONG Kind() const { return fKind; }
  ULONG SlotSize() const { return fSlotSize; }
  // Writes one slot at the write offset and signals the event. The offset word
  // is the program's memory: an offset that does not name a whole slot inside
  // the ring starts the ring over at 0.
  void Write(const void* message);

 private:
  MessageRing() = default;

  PKEVENT fEvent = nullptr;
  LONG fKind = 0;
  ULONG* fWriteOffset = nullptr;
  UCHAR* fRing = nullptr;
  ULONG fRingSize = 0;
  ULONG fSlotSize = 0;
  PMDL fWriteOffsetMdl = nullptr;
  PMDL fRingMdl = nullptr;
};
