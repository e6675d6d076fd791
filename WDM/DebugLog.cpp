/*
 * Prints driver messages through vDbgPrintEx at error level; DebugLog itself never tests
 * gDebugLogEnabled, the macro does.
 */
#include "WDM/DebugLog.h"

#include "platform/kernel/DebugPrint.h"

ULONG gDebugLogEnabled = 0;

void DebugLog(const char* format, ...) {
  if (!format) return;
  va_list arguments;
  va_start(arguments, format);
  vDbgPrintEx(DPFLTR_IHVAUDIO_ID, DPFLTR_ERROR_LEVEL, format, arguments);
  va_end(arguments);
}
