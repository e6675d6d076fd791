/*
 * Turns the kernel's printf calls into UTF-8 text and hands it to the runtime's debug output.
 * DbgPrint and DbgPrintEx pass their arguments on to vDbgPrintEx, which ignores component and
 * level and has FormatKernelText build the whole text first. That walks the format once, rebuilds
 * each numeric specification for the host's snprintf, and writes strings itself, converting UTF-16
 * on the way.
 */
#include "platform/kernel/DebugPrint.h"

#include <cstdio>
#include <cstring>

#include "platform/base/Utf16.h"
#include "platform/kernel/KernelRuntime.h"

namespace platform::kernel {
namespace {

// snprintf returns the length it wanted, say 200 for "%200d", so the append is capped at the 127
// characters the buffer can hold.
template <typename T>
void AppendFormatted(std::string& out, const std::string& spec, T value) {
  char buffer[128];
  int length = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  if (length > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1));
}

}  // namespace

std::string Utf16ToUtf8(const WCHAR* text, size_t length) {
  return platform::Utf16ToUtf8(std::u16string_view(text, length));
}

std::string Utf16ToUtf8(const WCHAR* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return Utf16ToUtf8(text, length);
}

// The lead byte tells how many continuation bytes follow, and each adds six bits: E2 82 AC gives
// 2, then 0x82, then 0x20AC. The size check in the inner loop keeps a sequence cut off by the end
// of the text from reading past it.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t extra;
    if (byte < 0x80) {
      c = byte, extra = 0;
    } else if ((byte & 0xE0) == 0xC0) {
      c = byte & 0x1F, extra = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      c = byte & 0x0F, extra = 2;
    } else {
      c = byte & 0x07, extra = 3;
    }
    ++i;
    for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) c = (c << 6) | (text[i] & 0x3F);
    // UTF-16 needs a surrogate pair here: 0x1F600 less 0x10000 is 0xF600, which splits into D83D
    // and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string FormatKernelText(const char* format, va_list arguments) {
  std::string out;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    std::string spec = "%";
    ++p;
    while (*p && std::strchr("-+ #0", *p)) spec += *p++;
    // A starred width is written into the specification as digits, so AppendFormatted has just one
    // value to pass: "%*d" with 8 and 5 prints 5 through "%8d".
    if (*p == '*') {
      spec += std::to_string(va_arg(arguments, int));
      ++p;
    }
    while (*p >= '0' && *p <= '9') spec += *p++;
    if (*p == '.') {
      spec += *p++;
      if (*p == '*') {
        spec += std::to_string(va_arg(arguments, int));
        ++p;
      }
      while (*p >= '0' && *p <= '9') spec += *p++;
    }
    std::string length;
    while (*p && std::strchr("hlLzjtwI", *p)) {
      // I64 is Windows' prefix for 64-bit integers, which the host's snprintf is given as "ll".
      if (*p == 'I' && p[1] == '6' && p[2] == '4') {
        length = "ll";
        p += 3;
        continue;
      }
      length += *p++;
    }
    char conversion = *p;
    // A format that ends inside a specification, such as "50%", prints only what came before it.
    // Leaving the loop here also stops its ++p from stepping over the terminator.
    if (!conversion) break;
    switch (conversion) {
      case '%':
        out += '%';
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (length == "ll" || length == "z" || length == "j" || length == "t") {
          AppendFormatted(out, spec + "ll" + conversion, va_arg(arguments, long long));
        } else if (length == "l") {
          // Windows' long is 32 bits: %lx takes a 32-bit value.
          AppendFormatted(out, spec + conversion, va_arg(arguments, int));
        } else {
          AppendFormatted(out, spec + length + conversion, va_arg(arguments, int));
        }
        break;
      case 'c':
        AppendFormatted(out, spec + conversion, va_arg(arguments, int));
        break;
      case 'p':
        AppendFormatted(out, spec + conversion, va_arg(arguments, void*));
        break;
      case 'f':
      case 'g':
      case 'e':
        AppendFormatted(out, spec + conversion, va_arg(arguments, double));
        break;
      case 'S':
      case 's':
      case 'Z': {
        if (conversion == 'Z') {
          auto* string = va_arg(arguments, const UNICODE_STRING*);
          // Length counts bytes, not characters, and the buffer need not be null-terminated, so
          // the count is passed on: a Length of 10 means 5 characters.
          out += string && string->Buffer ? Utf16ToUtf8(string->Buffer, string->Length / sizeof(WCHAR)) : "(null)";
        } else if (conversion == 'S' || length == "l" || length == "w") {
          auto* text = va_arg(arguments, const WCHAR*);
          out += text ? Utf16ToUtf8(text) : "(null)";
        } else {
          auto* text = va_arg(arguments, const char*);
          out += text ? text : "(null)";
        }
        break;
      }
      default:
        // An unknown conversion is echoed without taking an argument.
        out += spec + conversion;
        break;
    }
  }
  return out;
}

}  // namespace platform::kernel

ULONG vDbgPrintEx(ULONG, ULONG, PCSTR format, va_list arguments) {
  if (!format) return STATUS_SUCCESS;
  platform::kernel::KernelRuntime::Current().DebugOutput(platform::kernel::FormatKernelText(format, arguments));
  return STATUS_SUCCESS;
}

ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vDbgPrintEx(componentId, level, format, arguments);
  va_end(arguments);
  return STATUS_SUCCESS;
}

ULONG DbgPrint(PCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vDbgPrintEx(0, 0, format, arguments);
  va_end(arguments);
  return STATUS_SUCCESS;
}
