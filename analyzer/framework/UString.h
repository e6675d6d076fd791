#pragma once
// The analysis program's one text type: UTF-16 code units (NUL-terminated in
// storage, as std::u16string keeps them), with the standard string operations
// and the narrow encodings the program reads.

#include <string>

class UString : public std::u16string {
 public:
  // Encodings of narrow text; any other value reads as Latin-1.
  static constexpr int kUTF8 = 0;
  static constexpr int kLatin1 = 1;  // each byte one code unit: the program's ASCII literals
  static constexpr int kMacCodePage = 2;

  UString() = default;
  UString(const char* text, int encoding);
  UString(const UString& other, size_type pos, size_type count = npos) : std::u16string(other, pos, count) {}
  UString(const char16_t* units) : std::u16string(units) {}
  UString(std::u16string units) : std::u16string(std::move(units)) {}
  UString(const UString&) = default;
  UString(UString&&) = default;
  UString& operator=(const UString&) = default;
  UString& operator=(UString&&) = default;

  using std::u16string::operator+=;
  // Each byte widened to one code unit (Latin-1).
  UString& operator+=(const std::string& text);
  UString& Append(const char* text, size_type count);

  // Throws std::out_of_range for a start beyond the length.
  UString Substring(size_type pos, size_type count = npos) const;
  // The first occurrence of the text, each byte widened; npos when absent.
  size_type Find(const std::string& text) const;

  // One byte per code unit: below 0x80 the unit itself, else `replacement`.
  std::string ToASCII(char replacement) const;
  std::string ToUTF8() const;
  std::u32string ToUTF32() const;
};

UString operator+(UString left, const UString& right);
UString operator+(UString left, const char16_t* right);
UString operator+(const char16_t* left, const UString& right);
