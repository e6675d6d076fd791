#pragma once
// What framework failures throw: plain values, caught by the program's
// top-level handler and shown there.

#include "platform/base/WindowsTypes.h"

namespace Grandel {

// Thrown as an int: a bad parameter, an XML file that cannot be read or
// written, a menu handle without its framework record.
inline constexpr int kParamErr = -50;

// A Win32 error code (a folder that cannot be created) is thrown as a ULONG,
// the one unsigned 32-bit type the framework throws.
[[noreturn]] inline void ThrowWin32Error(DWORD error) { throw static_cast<ULONG>(error); }

[[noreturn]] inline void ThrowParamErr() { throw kParamErr; }

}  // namespace Grandel
