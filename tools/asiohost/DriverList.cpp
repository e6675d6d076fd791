/*
 * Reads the registry's driver entries into plain records, whose class identifier stays unparsed
 * text until one record is passed on to be created through COM.
 */
#include "tools/asiohost/DriverList.h"

#include <cstdio>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComRuntime.h"
#include "platform/registry/RegistryStore.h"

namespace asiohost {

std::vector<InstalledDriver> InstalledDrivers() {
  std::vector<InstalledDriver> drivers;
  auto names = platform::registry::RegistryStore().SubkeyNames(kAsioDriverListPath);
  if (!names) return drivers;
  for (const std::string& name : *names) {
    const std::string key = platform::registry::JoinKeyPath(kAsioDriverListPath, name);
    // An entry lacking either value is still listed, with that text left empty.
    drivers.push_back({name, platform::com::GetTextValue(key, "Description").value_or(""),
                       platform::com::GetTextValue(key, "CLSID").value_or("")});
  }
  return drivers;
}

IASIO* CreateDriver(const InstalledDriver& driver, std::string* problem) {
  auto clsid = platform::com::ParseGuid(driver.classId);
  if (!clsid) {
    *problem = "the entry \"" + driver.name + "\" has no valid CLSID";
    return nullptr;
  }
  // On success `problem` is left untouched, so callers judge by the returned pointer, whose COM
  // reference they must release.
  void* object = nullptr;
  HRESULT result = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, *clsid, &object);
  if (FAILED(result)) {
    char text[96];
    // The cast gives %08X its unsigned argument: a class that is not registered reads 0x80040154.
    std::snprintf(text, sizeof text, "creating the driver failed (HRESULT 0x%08X)", static_cast<unsigned>(result));
    *problem = text;
    return nullptr;
  }
  return static_cast<IASIO*>(object);
}

}  // namespace asiohost
