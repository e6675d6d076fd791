/*
 * Runs a routine on a system thread of its own and keeps a reference to the thread object for Join
 * to wait on.
 */
#include "WDM/KernelThread.h"

NTSTATUS KernelThread::Start(Routine routine, void* context, KPRIORITY priority) {
  // Stored before the thread exists, because Trampoline may read them at once.
  routine_ = routine;
  context_ = context;
  priority_ = priority;
  HANDLE handle = nullptr;
  NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Trampoline, this);
  if (!NT_SUCCESS(status)) return status;
  PVOID object = nullptr;
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
  ZwClose(handle);
  if (NT_SUCCESS(status)) thread_ = static_cast<PKTHREAD>(object);
  return status;
}

void KernelThread::Join() {
  // Also covers a second call, such as the destructor's after an explicit Join.
  if (!thread_) return;
  KeWaitForSingleObject(thread_, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread_);
  thread_ = nullptr;
}

void KernelThread::Trampoline(PVOID self) {
  auto* owner = static_cast<KernelThread*>(self);
  KeSetPriorityThread(KeGetCurrentThread(), owner->priority_);
  owner->routine_(owner->context_);
}
