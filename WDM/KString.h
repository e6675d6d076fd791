#pragma once
// A fixed-size wide string: 512 characters in a 1024-byte pool buffer. Text is
// copied as it is (never read as a format), and every write stops at the
// buffer's end.

#include "WDM/PoolAllocation.h"
#include "platform/kernel/KernelTypes.h"

class KString : public PoolObject {
 public:
  static constexpr ULONG kBufferBytes = 1024;
  static constexpr ULONG kCapacity = kBufferBytes / sizeof(WCHAR) - 1;  // characters, a terminator kept

  KString();
  ~KString();
  KString(const KString&) = delete;
  KString& operator=(const KString&) = delete;

  void Set(PCWSTR text);
  void SetNarrow(const char* text);
  void Append(PCWSTR text);
  // Copies characters [from, to) into `out`; false when to < from or either is past the length.
  bool Substring(ULONG from, ULONG to, KString& out) const;

  PCWSTR Text() const { return fBuffer; }
  LONG Length() const { return fLength; }
  PUNICODE_STRING UnicodeString() { return &fString; }

 private:
  void SetLength(ULONG length);

  PWSTR fBuffer;
  LONG fLength = 0;
  UNICODE_STRING fString{};
};
