/*
 * Wraps a Win32 critical section whose private data also holds the raised timer resolution, so
 * both last exactly as long as the mutex.
 */
#include "analyzer/framework/Mutex.h"

#include "platform/win32/Windows.h"

namespace Grandel {

WithMinTimerResolution::WithMinTimerResolution() { timeBeginPeriod(1); }

WithMinTimerResolution::~WithMinTimerResolution() { timeEndPeriod(1); }

struct Mutex::ImplData : WithMinTimerResolution {
  CRITICAL_SECTION section{};
  // Raised after each enter, lowered before each leave.
  int depth = 0;
  int reserved = 0;
  HANDLE spare = INVALID_HANDLE_VALUE;

  ~ImplData() override {
    if (spare != INVALID_HANDLE_VALUE) {
      CloseHandle(spare);
    }
  }
};

Mutex::Mutex() : impl_(new ImplData) { InitializeCriticalSection(&impl_->section); }

Mutex::~Mutex() {
  DeleteCriticalSection(&impl_->section);
  delete impl_;
}

void Mutex::Lock() {
  EnterCriticalSection(&impl_->section);
  // The count changes only while the section is held, so a plain int is enough.
  ++impl_->depth;
}

void Mutex::Unlock() {
  --impl_->depth;
  LeaveCriticalSection(&impl_->section);
}

}  // namespace Grandel
