#pragma once
// Sends a provider's device commands one at a time: a worker thread puts the
// next pending command on the wire, the bus reader completes it with its reply,
// a 2000 ms time-out counted from sending completes it when no reply comes, and
// going off line completes everything still waiting.

#include <atomic>

#include "WDM/DeviceCommand.h"
#include "WDM/DriverThreads.h"
#include "WDM/ThreadCallback.h"
#include "platform/kernel/SpinLock.h"

inline constexpr LONGLONG kCommandTimeoutMs = 2000;

class CommandQueue : public ThreadCallback {
 public:
  CommandQueue() = default;
  virtual ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Starts the worker and the time-out threads; the queue stays off line.
  NTSTATUS Start();
  NTSTATUS QueueCommand(DeviceCommand* command);
  void CompleteInflightCommand(NTSTATUS status, const void* reply, ULONG replyLength);
  void SetOnline(bool online);
  bool IsOnline() const { return online_.load() != 0; }
  // Cancels the time-out, goes off line and stops both threads.
  void Shutdown();

  // The worker's action: sends the next pending command unless one is in flight.
  void DoCallback() override { SendNextCommand(); }

 protected:
  // A command that completes through `routine` (AsyncCompletionProc when null);
  // refused with its status when it cannot be queued.
  NTSTATUS QueueAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                             ULONG responseCapacity, DeviceCommandCompletion routine, void* context);
  // A command waited for; `actual` (may be null) gets the reply's length.
  NTSTATUS RunSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                          ULONG responseCapacity, ULONG* actual);
  // Puts one packet for `command` on the wire; 0 or a failure status.
  virtual NTSTATUS SendCommandNow(DeviceCommand* command) = 0;

 private:
  static void CommandTimeoutProc(PVOID self);
  void SendNextCommand();
  void Wake();
  DeviceCommand* TakePending();

  std::atomic<LONG> online_{0};

  KSPIN_LOCK inflightLock_ = 0;
  DeviceCommand* inflight_ = nullptr;
  // Which sending the armed time-out belongs to and when it falls due, so a
  // time-out that fired just as its command was answered never hits the next one.
  ULONGLONG sendSequence_ = 0;
  ULONGLONG timedSequence_ = 0;
  LONGLONG timedDue_ = 0;

  KSPIN_LOCK pendingLock_ = 0;
  DeviceCommand* pendingHead_ = nullptr;
  DeviceCommand* pendingTail_ = nullptr;

  WorkerThread* worker_ = nullptr;
  TimerThread* timer_ = nullptr;
};
