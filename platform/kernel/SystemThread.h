#pragma once
// System threads: real threads whose thread objects can be waited on (they are
// signalled when the thread ends) and whose priority the driver sets.

#include <thread>

#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/ObjectManager.h"

struct KTHREAD {
  DISPATCHER_HEADER Header;
  KPRIORITY Priority = 8;
  std::thread Thread;
};
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;

using PKSTART_ROUTINE = void (*)(PVOID context);

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                              HANDLE process, CLIENT_ID* clientId, PKSTART_ROUTINE routine, PVOID context);
PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);
