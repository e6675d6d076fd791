/*
 * Joining asks the system for first-in-first-out scheduling of the calling thread and notes in a
 * per-thread record whether that was granted. The record's address is the handle, and the later
 * calls compare it with their own thread's record before they act. Setting a priority moves the
 * thread around the base level, and reverting puts it back under SCHED_OTHER.
 */
#include "platform/avrt/Avrt.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/debug/DebugOutput.h"

namespace {

// Real-time levels of the task class; above the window system's, below the kernel's own threads.
constexpr int kProAudioBase = 70;
constexpr int kPriorityStep = 5;

struct Registration {
  int basePriority;
  bool realTime;
};

thread_local Registration tRegistration{kProAudioBase, false};
std::atomic<bool> gRefusalLogged{false};

bool SetRealTime(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void LogRefusalOnce(int error) {
  // The exchange hands back the old value, so just the first refused thread of the process logs,
  // even when several are refused at once.
  if (gRefusalLogged.exchange(true)) return;
  std::string text = "avrt: real-time scheduling not permitted (" + std::string(std::strerror(error)) +
                     "); audio threads keep their priority\n";
  OutputDebugStringA(text.c_str());
}

}  // namespace

HANDLE AvSetMmThreadCharacteristicsW(PCWSTR taskName, DWORD* taskIndex) {
  if (!taskName) return nullptr;
  if (taskIndex) *taskIndex = 1;
  tRegistration.basePriority = kProAudioBase;
  tRegistration.realTime = SetRealTime(kProAudioBase);
  if (!tRegistration.realTime) LogRefusalOnce(errno == 0 ? EPERM : errno);
  return &tRegistration;
}

BOOL AvSetMmThreadPriority(HANDLE registration, AVRT_PRIORITY priority) {
  // A handle from another thread fails here, since each thread has its own record.
  if (registration != &tRegistration) return FALSE;
  if (!tRegistration.realTime) return TRUE;
  // AVRT_PRIORITY_CRITICAL gives 70 + 2 * 5 = 80, AVRT_PRIORITY_VERYLOW gives 60.
  return SetRealTime(tRegistration.basePriority + priority * kPriorityStep) ? TRUE : FALSE;
}

BOOL AvRevertMmThreadCharacteristics(HANDLE registration) {
  if (registration != &tRegistration) return FALSE;
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  tRegistration.realTime = false;
  return TRUE;
}

namespace platform::avrt {
bool CurrentThreadIsRealTime() {
  int policy;
  sched_param param{};
  return pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_FIFO;
}
}  // namespace platform::avrt
