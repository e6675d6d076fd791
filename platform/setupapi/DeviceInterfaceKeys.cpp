/*
 * Builds the registry key of a device interface class from its GUID.
 */
#include "platform/setupapi/DeviceInterfaceKeys.h"

#include <cstdio>

#include "platform/registry/RegistryStore.h"

namespace platform::setupapi {

std::string GuidKeyName(const GUID& guid) {
  // The text takes 38 characters and a terminator. Data1 0x12345678, Data2 0x9abc, Data3 0xdef0
  // and the bytes 1 to 8 give "{12345678-9abc-def0-0102-030405060708}".
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string InterfaceClassKey(const GUID& guid) {
  return registry::JoinKeyPath("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses",
                               GuidKeyName(guid));
}

}  // namespace platform::setupapi
