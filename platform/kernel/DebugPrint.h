#pragma once
// The kernel debugger's print. Text goes to the runtime's debug sink (standard
// error by default); tests capture it. "%S" and "%ls" take UTF-16 text, "%wZ" a
// UNICODE_STRING.

#include <cstdarg>
#include <string>

#include "platform/kernel/KernelTypes.h"

inline constexpr ULONG DPFLTR_IHVAUDIO_ID = 79;
inline constexpr ULONG DPFLTR_ERROR_LEVEL = 0;

ULONG DbgPrint(PCSTR format, ...) __attribute__((format(printf, 1, 2)));
ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...);
ULONG vDbgPrintEx(ULONG componentId, ULONG level, PCSTR format, va_list arguments);

namespace platform::kernel {

// printf formatting where %S/%ls are UTF-16 strings and %wZ a UNICODE_STRING*.
std::string FormatKernelText(const char* format, va_list arguments);

std::string Utf16ToUtf8(const WCHAR* text, size_t length);
std::string Utf16ToUtf8(const WCHAR* text);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace platform::kernel
