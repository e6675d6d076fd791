/*
 * Defines the constants, enumerations and records that kernel code passes around, with the numeric
 * values and field layouts its interfaces use. The records own nothing: their pointers refer to
 * storage that the caller keeps alive. Only MakePoolTag and InitializeObjectAttributes contain
 * code.
 */
#pragma once
// Scalar and small record types of the kernel interfaces.

#include <cstdint>
#include <utility>

#include "platform/base/WindowsTypes.h"
#include "platform/base/NtStatus.h"

using KIRQL = UCHAR;
using KPRIORITY = LONG;
using CCHAR = char;
using CSHORT = SHORT;
using ACCESS_MASK = ULONG;
using PHANDLE = HANDLE*;
using PULONG = ULONG*;

// Levels are compared as numbers: a limit of DISPATCH_LEVEL admits 0 and 1 and refuses 2 and
// above.
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 15;

// Two views of the same 64 bits, low half first as on a little-endian machine: a QuadPart of
// 0x100000002 reads as HighPart 1 and LowPart 2.
union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
using PHYSICAL_ADDRESS = LARGE_INTEGER;

enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };

inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;
inline constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;
inline constexpr ACCESS_MASK KEY_READ = 0x00020019;
// Separate bits, combined with OR: both together are 0x240.
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;

inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;
inline constexpr KPRIORITY IO_NO_INCREMENT = 0;
inline constexpr KPRIORITY IO_SOUND_INCREMENT = 8;

// Pool tags are four characters; the first character is the lowest byte.
constexpr ULONG MakePoolTag(char a, char b, char c, char d) {
  // 'A', 'B', 'C', 'D' give 0x44434241. The cast to UCHAR comes first so that a negative char does
  // not spread its sign bits over the other bytes.
  return static_cast<ULONG>(static_cast<UCHAR>(a)) | (static_cast<ULONG>(static_cast<UCHAR>(b)) << 8) |
         (static_cast<ULONG>(static_cast<UCHAR>(c)) << 16) | (static_cast<ULONG>(static_cast<UCHAR>(d)) << 24);
}

struct UNICODE_STRING {
  // Three UTF-16 characters make a Length of 6, so code that counts characters must halve it and
  // must not rely on a terminator.
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PSTR Buffer;
};
using PANSI_STRING = ANSI_STRING*;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID security) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  // With a null root the name is absolute; otherwise it is relative to that open key.
  attributes->RootDirectory = root;
  // Stores the pointer without copying the text, so the string must outlive the use of the
  // attributes.
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = security;
  attributes->SecurityQualityOfService = nullptr;
}

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
