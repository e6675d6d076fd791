#pragma once
// Strict transcoders between UTF-8, UTF-16 and UTF-32. Each empties its
// output, converts up to the first cut-off or ill-formed sequence (an
// overlong form, an encoded surrogate, a value above U+10FFFF, an unpaired
// surrogate), keeps what came before it and drops the rest without a
// replacement character. Each answers how much input it consumed.

#include <cstddef>
#include <string>

namespace Grandel {

std::size_t UTF8ToUTF16(const char* bytes, std::size_t length, std::u16string& out);
std::size_t UTF16ToUTF8(const char16_t* units, std::size_t count, std::string& out);
std::size_t UTF16ToUTF32(const char16_t* units, std::size_t count, std::u32string& out);

// Bytes in the system's Macintosh code page; answers the code units produced.
// A text the system cannot convert gives an empty output.
int MacCodePageToWide(const char* bytes, int length, std::u16string& out);

}  // namespace Grandel
