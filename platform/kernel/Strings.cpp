/*
 * Implements counted strings, whose lengths are in bytes and whose terminator is optional. The two
 * Init functions only view the caller's text, while the copying functions write into the
 * destination's buffer and add a terminator when there is room. Only RtlAnsiStringToUnicodeString
 * can allocate a buffer, and RtlFreeUnicodeString is its counterpart.
 */
#include "platform/kernel/Strings.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/Pool.h"

namespace {
constexpr ULONG kStringTag = MakePoolTag('U', 's', 't', 'r');

USHORT Measure(PCWSTR text) {
  size_t length = 0;
  while (text[length]) ++length;
  // The cap leaves room for the terminator in a USHORT: 0xFFFC plus 2 is 0xFFFE. Longer text is
  // cut to 32766 characters.
  return static_cast<USHORT>(std::min<size_t>(length * sizeof(WCHAR), 0xFFFC));
}

// Folds ASCII letters only, so accented letters still differ by case in RtlEqualUnicodeString.
char16_t Folded(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
}  // namespace

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  destination->Buffer = const_cast<PWSTR>(source);
  destination->Length = source ? Measure(source) : 0;
  destination->MaximumLength = source ? static_cast<USHORT>(destination->Length + sizeof(WCHAR)) : 0;
}

void RtlInitAnsiString(PANSI_STRING destination, PCSTR source) {
  destination->Buffer = const_cast<PSTR>(source);
  // Capped so that MaximumLength, one byte more, reaches at most 0xFFFF and does not wrap.
  destination->Length = source ? static_cast<USHORT>(std::min<size_t>(std::strlen(source), 0xFFFE)) : 0;
  destination->MaximumLength = source ? static_cast<USHORT>(destination->Length + 1) : 0;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, const ANSI_STRING* source, BOOLEAN allocate) {
  USHORT bytes = static_cast<USHORT>(source->Length * sizeof(WCHAR));
  if (allocate) {
    destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, bytes + sizeof(WCHAR), kStringTag));
    if (!destination->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
    destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (destination->MaximumLength < bytes) {
    return STATUS_BUFFER_OVERFLOW;
  }
  // Code page text is taken as Latin-1, one character per byte.
  for (USHORT i = 0; i < source->Length; ++i) {
    // Going through UCHAR prevents sign extension where char is signed: byte 0xE9 becomes 0x00E9,
    // not 0xFFE9.
    destination->Buffer[i] = static_cast<WCHAR>(static_cast<UCHAR>(source->Buffer[i]));
  }
  destination->Length = bytes;
  if (destination->MaximumLength > bytes) destination->Buffer[source->Length] = 0;
  return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  // The buffer must carry this file's tag; a pool buffer with another tag ends in a bug check.
  // Clearing the pointer afterwards makes a repeated call harmless.
  if (string->Buffer) ExFreePoolWithTag(string->Buffer, kStringTag);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (!source) {
    destination->Length = 0;
    return;
  }
  // Text that does not fit is cut without an error: 10 bytes copied into a MaximumLength of 6
  // leave 3 characters and no terminator.
  USHORT bytes = std::min(source->Length, destination->MaximumLength);
  std::memcpy(destination->Buffer, source->Buffer, bytes);
  destination->Length = bytes;
  if (bytes + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  // Appends everything or nothing. With 6 bytes used of 8, a 4-byte source is refused and the
  // destination stays unchanged, while a 2-byte source fits exactly and gets no terminator.
  if (destination->Length + source->Length > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(destination->Buffer + destination->Length / sizeof(WCHAR), source->Buffer, source->Length);
  destination->Length = static_cast<USHORT>(destination->Length + source->Length);
  if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength) {
    destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, source);
  return RtlAppendUnicodeStringToString(destination, &text);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  // Lengths decide first, so the loop can index both buffers by one length; MaximumLength and
  // terminators play no part.
  if (a->Length != b->Length) return FALSE;
  for (USHORT i = 0; i < a->Length / sizeof(WCHAR); ++i) {
    char16_t x = a->Buffer[i], y = b->Buffer[i];
    if (caseInsensitive ? Folded(x) != Folded(y) : x != y) return FALSE;
  }
  return TRUE;
}

namespace platform::kernel {

UNICODE_STRING MakeUnicodeString(std::u16string& text) {
  UNICODE_STRING string;
  string.Buffer = text.data();
  string.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  // No spare room is declared, so appending any text to this view is refused instead of running
  // past the string.
  string.MaximumLength = string.Length;
  return string;
}

std::u16string TextOf(PCUNICODE_STRING string) {
  if (!string || !string->Buffer) return {};
  // Copies by length, so null characters inside the string are kept and no terminator is needed.
  return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

}  // namespace platform::kernel
