/*
 * Gives each status its Windows bit pattern in a signed 32-bit type, so that one sign test tells
 * success from failure. The top two bits carry the severity: 0 is success, 1 information, 2 a
 * warning and 3 an error. Values that begin with 8 or C therefore turn negative.
 */
#pragma once
// NTSTATUS values the kernel stand-in and the driver use, and the few the
// device wire itself answers with.

#include "platform/base/WindowsTypes.h"

inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
// Equal to STATUS_SUCCESS: a wait that ends on its first object cannot be told from plain success.
inline constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;
// Positive, so NT_SUCCESS accepts a wait that timed out; code that cares must compare with this
// value. STATUS_IO_TIMEOUT, by contrast, counts as failure.
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
// Also passes NT_SUCCESS, although the operation has not finished yet.
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// The literal is above the largest signed 32-bit value, so the cast spells out the conversion to a
// negative number.
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
// A warning by severity, yet negative, so NT_SUCCESS is false. In Windows usage it says that part
// of the data was returned, where STATUS_BUFFER_TOO_SMALL is an error.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = static_cast<NTSTATUS>(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT = static_cast<NTSTATUS>(0x80000002);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
inline constexpr NTSTATUS STATUS_DEVICE_OFF_LINE = static_cast<NTSTATUS>(0x80000010);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
inline constexpr NTSTATUS STATUS_MUTANT_NOT_OWNED = static_cast<NTSTATUS>(0xC0000046);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3u);
inline constexpr NTSTATUS STATUS_INVALID_USER_BUFFER = static_cast<NTSTATUS>(0xC00000E8u);
inline constexpr NTSTATUS STATUS_DATA_OVERRUN = static_cast<NTSTATUS>(0xC000003C);
// Error severity, unlike the warning STATUS_DATATYPE_MISALIGNMENT; the two values differ and do
// not compare equal.
inline constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT_ERROR = static_cast<NTSTATUS>(0xC00002C5);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = static_cast<NTSTATUS>(0xC0000206u);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184u);
inline constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225u);
inline constexpr NTSTATUS STATUS_NO_MATCH = static_cast<NTSTATUS>(0xC0000272u);

// True for success and information alike: 0x00000103 passes, while 0x80000005 and 0xC0000001 are
// negative and fail.
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }
