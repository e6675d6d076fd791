#pragma once
// Globally unique identifiers of COM classes and interfaces, and their braced
// text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the registry keeps it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Guid.h"
#include "platform/base/WindowsTypes.h"

using LPOLESTR = WCHAR*;
using LPCOLESTR = const WCHAR*;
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
