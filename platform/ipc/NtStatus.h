#pragma once
// The kernel status codes that cross the device wire: the kernel stand-in's
// own, plus the few the wire itself answers with.

#include "platform/kernel/NtStatus.h"

inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3u);
inline constexpr NTSTATUS STATUS_INVALID_USER_BUFFER = static_cast<NTSTATUS>(0xC00000E8u);
