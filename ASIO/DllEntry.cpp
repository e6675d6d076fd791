// The exports of the driver's in-process server.

#include <cstdio>
#include <new>

#include "ASIO/AVBASIO.h"
#include "ASIO/ComObjects.h"
#include "ASIO/Register.h"
#include "platform/shell/MessageBox.h"

namespace {

using asio_driver::AVBASIO;
using asio_driver::CBaseObject;
using asio_driver::CClassFactory;
using asio_driver::ClassTableEntry;

constexpr const char* kModuleName = "libTessaroASIO.so";
constexpr const char* kRegistryName = "Tessaro";

// Each factory keeps a pointer to its entry, so the table has to outlive every factory made from
// it.
const ClassTableEntry kClassTable[] = {
    {u"TessaroASIO", &asio_driver::CLSID_TessaroASIO, &AVBASIO::CreateInstance},
};

// The code, such as -105, appears only in the message box; the caller gets -1 for each failure,
// which as a negative HRESULT counts as failed.
HRESULT ReportFailure(const char* format, LONG code, const char* title) {
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<int>(code));
  MessageBoxA(nullptr, text, title, MB_OK);
  return -1;
}

}  // namespace

#define TESSARO_EXPORT extern "C" __attribute__((visibility("default")))

TESSARO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Checked before the class, so an unsupported interface answers E_NOINTERFACE even when the
  // class is unknown too.
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IClassFactory)) return E_NOINTERFACE;
  for (const ClassTableEntry& entry : kClassTable) {
    if (!IsEqualGUID(clsid, *entry.clsid)) continue;
    auto* factory = new (std::nothrow) CClassFactory(&entry);
    if (!factory) return E_OUTOFMEMORY;
    // A new factory counts no references; this one belongs to the caller, who gives it up with
    // Release.
    factory->AddRef();
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

TESSARO_EXPORT HRESULT DllCanUnloadNow() {
  return CClassFactory::ServerLocks() == 0 && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE;
}

TESSARO_EXPORT HRESULT DllRegisterServer() {
  // The registry name is passed twice, as the key in the driver list and as the description.
  LONG result = asio_driver::RegisterDriver(asio_driver::CLSID_TessaroASIO, kModuleName, kRegistryName,
                                            kRegistryName, "Apartment");
  return result == 0 ? S_OK : ReportFailure("Register Server failed ! (%d)", result, "ASIO sample Driver");
}

TESSARO_EXPORT HRESULT DllUnregisterServer() {
  LONG result = asio_driver::UnregisterDriver(asio_driver::CLSID_TessaroASIO, kModuleName, kRegistryName);
  return result == 0 ? S_OK : ReportFailure("Unregister Server failed ! (%d)", result, kRegistryName);
}
