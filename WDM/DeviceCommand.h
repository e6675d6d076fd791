#pragma once
// One device command: code, payload and response buffer of its caller, and how
// its caller learns the result (a completion routine or an event it waits on).
// Reference counted: the creator holds one reference, the queue another while
// the command is queued or in flight.

#include "WDM/RefCountedObject.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/KernelTypes.h"

class CommandQueue;
class DeviceCommand;

using DeviceCommandCompletion = void (*)(NTSTATUS status, void* context, DeviceCommand* command);

class DeviceCommand : public RefCountedObject {
 public:
  // A new command with one reference (the creator's); null without memory.
  static DeviceCommand* Create();

  void Init(CommandQueue* queue, UCHAR code, DeviceCommandCompletion routine, void* context);
  // STATUS_INVALID_BUFFER_SIZE, and nothing set, for a payload above one packet.
  NTSTATUS SetPayload(const void* payload, ULONG length);
  // A capacity above one packet leaves the command without a response buffer, and says so in the debug log.
  void SetResponseBuffer(void* buffer, ULONG capacity);

  // Queues the command; without a routine waits for its completion and returns its status.
  NTSTATUS Send();
  // Delivers the result to the routine or the waiter.
  void Complete(NTSTATUS status);
  // Copies a reply into the response buffer; false (nothing copied) when it does not fit.
  bool StoreReply(const void* reply, ULONG length);

  UCHAR Code() const { return code_; }
  const UCHAR* Payload() const { return payload_; }
  ULONG PayloadLength() const { return payloadLength_; }
  ULONG ActualLength() const { return actualLength_; }
  ULONG ResponseCapacity() const { return responseCapacity_; }
  NTSTATUS Status() const { return status_; }

  // Link in the queue's pending list.
  DeviceCommand* next = nullptr;

 private:
  DeviceCommand() = default;
  ~DeviceCommand() override = default;
  // The payload and the response buffer are the caller's: nothing to free.
  void FreeRefCountedObject() override {}

  CommandQueue* queue_ = nullptr;
  UCHAR code_ = 0;
  const UCHAR* payload_ = nullptr;
  ULONG payloadLength_ = 0;
  UCHAR* response_ = nullptr;
  ULONG responseCapacity_ = 0;
  ULONG actualLength_ = 0;
  NTSTATUS status_ = STATUS_SUCCESS;
  DeviceCommandCompletion routine_ = nullptr;
  void* context_ = nullptr;
  KEVENT done_{};
};

// The routine for asynchronous commands whose sender does not care about the result.
void AsyncCompletionProc(NTSTATUS status, void* context, DeviceCommand* command);
