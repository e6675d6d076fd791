#pragma once
// Where the system keeps the device interfaces that drivers register, so the
// kernel host's drivers and user programs' SetupAPI calls agree:
// "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\DeviceClasses\{class}\<instance>"
// with the string value "DevicePath", the path CreateFileW opens.

#include <string>

#include "platform/base/Guid.h"

namespace platform::setupapi {

inline constexpr char kDevicePathValue[] = "DevicePath";

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::string GuidKeyName(const GUID& guid);
// The key of the class's interfaces.
std::string InterfaceClassKey(const GUID& guid);

}  // namespace platform::setupapi
