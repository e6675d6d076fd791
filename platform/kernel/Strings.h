#pragma once
// Counted strings of the kernel interfaces.

#include <string>

#include "platform/kernel/KernelTypes.h"

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitAnsiString(PANSI_STRING destination, PCSTR source);
// allocate: the destination gets a pool buffer that RtlFreeUnicodeString releases.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, const ANSI_STRING* source, BOOLEAN allocate);
void RtlFreeUnicodeString(PUNICODE_STRING string);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);

namespace platform::kernel {

// A UNICODE_STRING that views `text` (which must outlive it).
UNICODE_STRING MakeUnicodeString(std::u16string& text);
std::u16string TextOf(PCUNICODE_STRING string);

}  // namespace platform::kernel
