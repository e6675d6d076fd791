#pragma once
// Globally unique identifiers of COM classes and interfaces, and their braced
// text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the registry keeps it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/WindowsTypes.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using LPOLESTR = WCHAR*;
using LPCOLESTR = const WCHAR*;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// Text of a class identifier, allocated for the caller, who frees it with
// CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
void CoTaskMemFree(void* memory);

namespace platform::com {

// Upper-case braced text.
std::string GuidText(REFGUID guid);
// Accepts the braced form in either case; nothing for anything else.
std::optional<GUID> ParseGuid(std::string_view text);

}  // namespace platform::com
