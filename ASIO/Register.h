#pragma once
// Registration of the driver: its COM class key, naming the library file it
// was loaded from, and its entry in the system's driver list, where hosts
// find it by name.

#include "platform/com/Guid.h"

namespace asio_driver {

// Results besides 0 (done).
inline constexpr LONG kModuleNotLoaded = -101;
inline constexpr LONG kModuleFileUnavailable = -102;
inline constexpr LONG kClassIdNotText = -103;
inline constexpr LONG kClassIdNotNarrow = -104;
inline constexpr LONG kRegistryNotWritten = -105;

LONG RegisterDriver(REFCLSID clsid, const char* moduleName, const char* registryName, const char* description,
                    const char* threadingModel);
LONG UnregisterDriver(REFCLSID clsid, const char* moduleName, const char* registryName);

}  // namespace asio_driver
