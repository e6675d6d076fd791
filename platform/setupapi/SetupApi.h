#pragma once
// The device-interface enumeration of SetupAPI: the present interfaces of one
// class, as the kernel host's drivers register them in the shared registry.
// The detail record is laid out as on 64-bit Windows (cbSize 8).

#include <cstddef>

#include "platform/base/Guid.h"
#include "platform/base/WindowsTypes.h"

using HDEVINFO = void*;
struct HWND__;

inline constexpr DWORD DIGCF_PRESENT = 0x00000002;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;
#define INVALID_DEVINFO_HANDLE_VALUE (reinterpret_cast<HDEVINFO>(static_cast<std::intptr_t>(-1)))

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};

#pragma pack(push, 8)
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};
#pragma pack(pop)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);

inline constexpr DWORD SPINT_ACTIVE = 0x00000001;

// Only DIGCF_DEVICEINTERFACE lists with a class are offered; the list is a
// snapshot taken now.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, HWND__* parent, DWORD flags);
// ERROR_NO_MORE_ITEMS past the last interface.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO list, SP_DEVINFO_DATA* deviceInfo, const GUID* classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData);
// Without a detail record (or one too small) ERROR_INSUFFICIENT_BUFFER with
// the size needed; a detail record whose cbSize is not 8 ERROR_INVALID_USER_BUFFER.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list);
