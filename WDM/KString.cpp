/*
 * Keeps a wide string and the UNICODE_STRING that describes it in step: a change of text ends in
 * SetLength, which rewrites the length, the terminator and the descriptor together. If the pool
 * buffer could not be allocated, the string stays empty and the writing methods do nothing.
 */
#include "WDM/KString.h"

#include <cstring>

#include "platform/kernel/Strings.h"

KString::KString()
    : fBuffer(static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, kBufferBytes, kQuvoPoolTag))) {
  if (fBuffer) std::memset(fBuffer, 0, kBufferBytes);
  SetLength(0);
}

KString::~KString() {
  if (fBuffer) ExFreePoolWithTag(fBuffer, kQuvoPoolTag);
}

void KString::SetLength(ULONG length) {
  fLength = static_cast<LONG>(length);
  if (fBuffer) fBuffer[length] = 0;
  fString.Buffer = fBuffer;
  fString.Length = static_cast<USHORT>(length * sizeof(WCHAR));
  fString.MaximumLength = fBuffer ? static_cast<USHORT>(kBufferBytes) : 0;
}

void KString::Set(PCWSTR text) {
  if (!fBuffer) return;
  SetLength(0);
  Append(text);
}

void KString::SetNarrow(const char* text) {
  if (!fBuffer || !text) return;
  ANSI_STRING narrow;
  RtlInitAnsiString(&narrow, text);
  UNICODE_STRING wide;
  if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&wide, &narrow, TRUE))) return;
  // The old text is dropped only once the conversion has succeeded, so a failure leaves it
  // unchanged.
  SetLength(0);
  ULONG count = std::min<ULONG>(wide.Length / sizeof(WCHAR), kCapacity);
  std::memcpy(fBuffer, wide.Buffer, count * sizeof(WCHAR));
  SetLength(count);
  RtlFreeUnicodeString(&wide);
}

void KString::Append(PCWSTR text) {
  if (!fBuffer || !text) return;
  ULONG length = static_cast<ULONG>(fLength);
  while (*text && length < kCapacity) fBuffer[length++] = *text++;
  SetLength(length);
}

bool KString::Substring(ULONG from, ULONG to, KString& out) const {
  // Equal bounds give an empty string; from 2 to 5 copies the three characters at 2, 3 and 4.
  if (to < from || from > static_cast<ULONG>(fLength) || to > static_cast<ULONG>(fLength)) return false;
  if (!out.fBuffer) return false;
  std::memcpy(out.fBuffer, fBuffer + from, (to - from) * sizeof(WCHAR));
  out.SetLength(to - from);
  return true;
}
