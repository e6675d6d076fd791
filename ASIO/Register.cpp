/*
 * Writes and deletes the registry keys by which hosts find and load the driver. Both operations
 * first resolve the module's path and the class id, and touch no key when that fails. Registering
 * then writes the class key before the driver list entry, so the entry is added only once the
 * class is in place.
 */
#include "ASIO/Register.h"

#include <string>

#include "platform/asio/Asio.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/LoadedModule.h"
#include "platform/com/Unknown.h"
#include "platform/registry/RegistryStore.h"
#include "platform/win32/WideString.h"

namespace asio_driver {
namespace {

constexpr std::size_t kMaxModulePath = 360;
constexpr std::size_t kMaxClassIdText = 100;

struct ModuleAndClass {
  std::string modulePath;
  std::string classIdText;
};

// Where the library was loaded from, and the class id as braced text.
LONG Identify(REFCLSID clsid, const char* moduleName, ModuleAndClass* out) {
  auto path = platform::com::LoadedModulePath(moduleName ? moduleName : "");
  if (!path) return kModuleNotLoaded;
  if (path->empty() || path->size() > kMaxModulePath) return kModuleFileUnavailable;
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(clsid, &text))) return kClassIdNotText;
  std::string narrow = platform::win32::WideToUtf8(text);
  // StringFromCLSID allocates the text for its caller, so it is freed right after the conversion,
  // before the size check can return.
  CoTaskMemFree(text);
  if (narrow.empty() || narrow.size() > kMaxClassIdText) return kClassIdNotNarrow;
  *out = ModuleAndClass{std::move(*path), std::move(narrow)};
  return 0;
}

std::string DriverEntryPath(const char* registryName) {
  return platform::registry::JoinKeyPath(kAsioDriverListPath, registryName);
}

}  // namespace

LONG RegisterDriver(REFCLSID clsid, const char* moduleName, const char* registryName, const char* description,
                    const char* threadingModel) {
  ModuleAndClass identity;
  if (LONG failed = Identify(clsid, moduleName, &identity)) return failed;
  platform::registry::RegistryStore store;

  // File names are case-sensitive here, so the class key must name the file
  // exactly as it was loaded.
  const std::string classKey = platform::com::ClassKeyPath(clsid);
  const std::string serverKey = platform::com::InprocServerKeyPath(clsid);
  bool written = true;
  // When the server key already names this file, the class key stays as it is, description and
  // threading model included.
  if (platform::com::GetTextValue(serverKey, "") != identity.modulePath) {
    if (store.KeyExists(classKey)) store.DeleteKey(classKey);
    written = platform::com::SetTextValue(classKey, "", description) &&
              platform::com::SetTextValue(serverKey, "", identity.modulePath) &&
              platform::com::SetTextValue(serverKey, "ThreadingModel", threadingModel);
  }

  const std::string entry = DriverEntryPath(registryName);
  // The old entry goes even when the class key could not be written, so that no entry is left
  // naming a class whose registration failed.
  if (store.KeyExists(entry)) store.DeleteKey(entry);
  written = written && platform::com::SetTextValue(entry, "CLSID", identity.classIdText) &&
            platform::com::SetTextValue(entry, "Description", description);
  return written ? 0 : kRegistryNotWritten;
}

LONG UnregisterDriver(REFCLSID clsid, const char* moduleName, const char* registryName) {
  ModuleAndClass identity;
  // The path and the text go unused here, but a failure, such as -101 for a module that is not
  // loaded, returns before any key is deleted.
  if (LONG failed = Identify(clsid, moduleName, &identity)) return failed;
  platform::registry::RegistryStore store;
  const std::string classKey = platform::com::ClassKeyPath(clsid);
  // Missing keys are passed over, so unregistering a second time also gives 0.
  if (store.KeyExists(classKey)) store.DeleteKey(classKey);
  const std::string entry = DriverEntryPath(registryName);
  if (store.KeyExists(entry)) store.DeleteKey(entry);
  return 0;
}

}  // namespace asio_driver
