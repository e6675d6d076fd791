#pragma once
// The driver's debug output: to the kernel debugger, and only while the
// "kEnableLog" switch is on. The format is always a constant of the driver;
// names and other text go in as arguments ("%s", "%S").

#include <cstdarg>

#include "platform/base/WindowsTypes.h"

// 0 at load; set by the driver entry from "kEnableLog".
extern ULONG gDebugLogEnabled;

inline bool DebugLogEnabled() { return gDebugLogEnabled != 0; }

void DebugLog(const char* format, ...);

// Logs only while the switch is on.
#define QUVO_LOG(...)                       \
  do {                                      \
    if (DebugLogEnabled()) DebugLog(__VA_ARGS__); \
  } while (0)
