#pragma once
// Holds a critical section for the holder's lifetime.

#include "platform/win32/Synchronization.h"

class WithMutex {
 public:
  explicit WithMutex(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~WithMutex() { LeaveCriticalSection(section_); }
  WithMutex(const WithMutex&) = delete;
  WithMutex& operator=(const WithMutex&) = delete;

 private:
  CRITICAL_SECTION* section_;
};
