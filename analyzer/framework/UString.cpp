/*
 * Widens narrow text into UTF-16 units and narrows it again. Append does the Latin-1 widening for
 * the constructor, += and Find, while UTF-8, UTF-32 and Mac code page text goes through the
 * converters of TextEncoding.h. The To functions build a new string and leave this one as it was.
 */
#include "analyzer/framework/UString.h"

#include <cstring>

#include "analyzer/framework/TextEncoding.h"

UString::UString(const char* text, int encoding) {
  const std::size_t length = std::strlen(text);
  switch (encoding) {
    case kUTF8:
      Grandel::UTF8ToUTF16(text, length, *this);
      break;
    case kMacCodePage:
      Grandel::MacCodePageToWide(text, static_cast<int>(length), *this);
      break;
    default:
      Append(text, length);
      break;
  }
}

UString& UString::operator+=(const std::string& text) { return Append(text.data(), text.size()); }

UString& UString::Append(const char* text, size_type count) {
  const size_type start = size();
  resize(start + count);
  char16_t* out = data() + start;
  for (size_type i = 0; i < count; ++i) {
    // Where char is signed, a direct conversion would sign-extend: byte 0xE9 must become 0x00E9,
    // not 0xFFE9.
    out[i] = static_cast<unsigned char>(text[i]);
  }
  return *this;
}

UString UString::Substring(size_type pos, size_type count) const { return UString(*this, pos, count); }

UString::size_type UString::Find(const std::string& text) const {
  UString widened;
  widened += text;
  return find(widened);
}

std::string UString::ToASCII(char replacement) const {
  // Filled with the replacement first, so the loop writes only ASCII units; a surrogate pair
  // yields two replacements.
  std::string narrow(size(), replacement);
  for (size_type i = 0; i < size(); ++i) {
    if ((*this)[i] < 0x80) {
      narrow[i] = static_cast<char>((*this)[i]);
    }
  }
  return narrow;
}

std::string UString::ToUTF8() const {
  std::string out;
  Grandel::UTF16ToUTF8(data(), size(), out);
  return out;
}

std::u32string UString::ToUTF32() const {
  std::u32string out;
  Grandel::UTF16ToUTF32(data(), size(), out);
  return out;
}

UString operator+(UString left, const UString& right) {
  left += right;
  return left;
}

UString operator+(UString left, const char16_t* right) {
  left += right;
  return left;
}

UString operator+(const char16_t* left, const UString& right) { return UString(left) + right; }
