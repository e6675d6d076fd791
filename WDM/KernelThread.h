#pragma once
// One system thread with an owner: started at a given priority, joined by its
// owner before the owner goes. How the thread is told to stop is the owner's.

#include "platform/kernel/SystemThread.h"

class KernelThread {
 public:
  using Routine = void (*)(void* context);

  KernelThread() = default;
  ~KernelThread() { Join(); }
  KernelThread(const KernelThread&) = delete;
  KernelThread& operator=(const KernelThread&) = delete;

  NTSTATUS Start(Routine routine, void* context, KPRIORITY priority);
  // Waits for the thread to end; the owner has told it to stop.
  void Join();
  bool IsRunning() const { return thread_ != nullptr; }

 private:
  static void Trampoline(PVOID self);

  Routine routine_ = nullptr;
  void* context_ = nullptr;
  KPRIORITY priority_ = 8;
  PKTHREAD thread_ = nullptr;
};
