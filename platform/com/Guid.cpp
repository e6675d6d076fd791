/*
 * Converts GUIDs to and from their braced text by fixed positions. The global COM functions wrap
 * the same two conversions, adding the wide strings and the caller-freed memory that their
 * interface calls for.
 */
#include "platform/com/Guid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/Unknown.h"
#include "platform/win32/WideString.h"

namespace platform::com {

std::string GuidText(REFGUID guid) {
  // The text takes 38 characters and a terminating zero, 39 in all.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

namespace {

// Takes exactly `digits` hex digits, so signs, spaces and a "0x" prefix, which the standard number
// parsers let through, are refused.
std::optional<std::uint64_t> HexField(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit moves the earlier ones up four bits: "1A" gives 1, then 16 + 10 = 26.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
  // {8-4-4-4-12}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return std::nullopt;
  auto data1 = HexField(text.substr(1, 8), 8);
  auto data2 = HexField(text.substr(10, 4), 4);
  auto data3 = HexField(text.substr(15, 4), 4);
  auto clock = HexField(text.substr(20, 4), 4);
  auto node = HexField(text.substr(25, 12), 12);
  if (!data1 || !data2 || !data3 || !clock || !node) return std::nullopt;
  GUID guid{static_cast<std::uint32_t>(*data1), static_cast<std::uint16_t>(*data2),
            static_cast<std::uint16_t>(*data3), {}};
  // The last two groups are stored byte by byte in the order they are written: 9A21 becomes 0x9A,
  // then 0x21.
  guid.Data4[0] = static_cast<std::uint8_t>(*clock >> 8);
  guid.Data4[1] = static_cast<std::uint8_t>(*clock);
  // The shift runs from 40 down to 0, so the leftmost pair of digits lands in Data4[2] and the
  // rightmost in Data4[7].
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<std::uint8_t>(*node >> (8 * (5 - i)));
  return guid;
}

}  // namespace platform::com

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  std::u16string wide = platform::win32::Utf8ToWide(platform::com::GuidText(clsid));
  // Must come from malloc, because CoTaskMemFree hands it to free. The extra unit holds the
  // terminating zero.
  auto* copy = static_cast<WCHAR*>(std::malloc((wide.size() + 1) * sizeof(WCHAR)));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  *text = copy;
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  auto guid = platform::com::ParseGuid(platform::win32::WideToUtf8(text));
  // On malformed text the caller's `clsid` is left as it was.
  if (!guid) return CO_E_CLASSSTRING;
  *clsid = *guid;
  return S_OK;
}

void CoTaskMemFree(void* memory) { std::free(memory); }
