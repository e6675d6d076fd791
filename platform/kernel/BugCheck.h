#pragma once
// A driver that breaks a kernel rule (waiting at dispatch level, freeing pool
// with the wrong tag, ...) stops the kernel host loudly. Tests replace the
// handler to observe the check instead of dying.

#include <functional>
#include <string>

#include "platform/base/WindowsTypes.h"

namespace platform::kernel {

inline constexpr ULONG kIrqlNotLessOrEqual = 0x0A;
inline constexpr ULONG kBadPoolCaller = 0xC2;
inline constexpr ULONG kBadPoolHeader = 0x19;
inline constexpr ULONG kInvalidObject = 0x18;
inline constexpr ULONG kMutantNotOwned = 0x15;
inline constexpr ULONG kSpinLockAlreadyOwned = 0x0F;
inline constexpr ULONG kSpinLockNotOwned = 0x10;
inline constexpr ULONG kKernelNotRunning = 0xDEAD;

using BugCheckHandler = std::function<void(ULONG code, const std::string& text)>;

// Reports the broken rule and, with the default handler, aborts the process.
[[noreturn]] void BugCheck(ULONG code, const std::string& text);

// Installs a handler (which must not return, e.g. it throws); returns the previous one.
BugCheckHandler SetBugCheckHandler(BugCheckHandler handler);

}  // namespace platform::kernel
