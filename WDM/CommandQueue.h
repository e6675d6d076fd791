#pragma once
// Sends a provider's device commands one at a time: a worker thread puts the
// next pending command on the wire, the bus reader completes it with its reply,
// a 2000 ms time-out counted from sending completes it when no reply comes, and
// going off line completes everything still waiting.

#include <atomic>

#include "WDM/DeviceCommand.h"
#include "WDM/KernelThread.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/SpinLock.h"

inline constexpr LONGLONG kCommandTimeoutMs = 2000;

class CommandQueue {
 public:
  CommandQueue();
  virtual ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Starts the worker and the time-out threads; the queue stays off line.
  NTSTATUS Start();
  NTSTATUS QueueCommand(DeviceCommand* command);
  void CompleteInflightCommand(NTSTATUS status, const void* reply, ULONG replyLength);
  void SetOnline(bool online);
  bool IsOnline();
  // Cancels the time-out, goes off line and stops both threads.
  void Shutdown();

 protected:
  // Puts one packet for `command` on the wire; 0 or a failure status.
  virtual NTSTATUS SendCommandNow(DeviceCommand* command) = 0;

 private:
  static void WorkerLoop(void* self);
  static void TimeoutLoop(void* self);
  void SendNextCommand();
  void CommandTimeoutProc();
  void WakeWorker();
  DeviceCommand* TakePending();

  std::atomic<LONG> online_{0};
  std::atomic<bool> stopping_{false};

  KSPIN_LOCK inflightLock_ = 0;
  DeviceCommand* inflight_ = nullptr;
  // Which sending the armed time-out belongs to, so a late time-out never hits the next command.
  ULONGLONG sendSequence_ = 0;
  ULONGLONG timedSequence_ = 0;
  LONGLONG timedDue_ = 0;

  KSPIN_LOCK pendingLock_ = 0;
  DeviceCommand* pendingHead_ = nullptr;
  DeviceCommand* pendingTail_ = nullptr;

  KEVENT workerWake_{};
  KEVENT timeoutStop_{};
  KTIMER timeout_{};
  KernelThread worker_;
  KernelThread timeoutThread_;
};
