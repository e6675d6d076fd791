/*
 * Turns a class identifier into an object: the registry names the server file, a table shared by
 * the process loads it or finds it loaded, and the server's exported entry hands out the factory
 * that makes the object. The table is keyed by the file text as registered, and one mutex keeps
 * loading and unloading apart.
 */
#include "platform/com/ComRuntime.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/com/ClassRegistry.h"

namespace {

struct LoadedServer {
  void* library;
  DllGetClassObjectFunction getClassObject;
  DllCanUnloadNowFunction canUnloadNow;
};

class ServerLibraries {
 public:
  static ServerLibraries& Instance() {
    static ServerLibraries libraries;
    return libraries;
  }

  // The server of `file`, loaded on first use.
  HRESULT Get(const std::string& file, DllGetClassObjectFunction* getClassObject) {
    // Held across dlopen too, so two threads asking for the same file cannot both load it and add
    // to its reference count.
    std::lock_guard lock(mutex_);
    auto found = loaded_.find(file);
    if (found == loaded_.end()) {
      void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!library) return CO_E_DLLNOTFOUND;
      auto get = reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
      // This export may be missing; FreeUnused then keeps the library loaded.
      auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(library, "DllCanUnloadNow"));
      // Without the factory entry the library is of no use, so it is closed again and not
      // recorded; a later call tries afresh.
      if (!get) {
        dlclose(library);
        return CO_E_ERRORINDLL;
      }
      found = loaded_.emplace(file, LoadedServer{library, get, canUnload}).first;
    }
    *getClassObject = found->second.getClassObject;
    return S_OK;
  }

  void FreeUnused() {
    std::lock_guard lock(mutex_);
    for (auto it = loaded_.begin(); it != loaded_.end();) {
      if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
        dlclose(it->second.library);
        it = loaded_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, LoadedServer> loaded_;
};

}  // namespace

// No set-up is needed per thread, since the server table is built on first use.
HRESULT CoInitialize(void*) { return S_OK; }
void CoUninitialize() {}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // A request that does not include in-process servers is answered as if the class were not
  // registered.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  auto file = platform::com::GetTextValue(platform::com::InprocServerKeyPath(clsid), "");
  if (!file || file->empty()) return REGDB_E_CLASSNOTREG;
  DllGetClassObjectFunction getClassObject = nullptr;
  if (HRESULT loaded = ServerLibraries::Instance().Get(*file, &getClassObject); FAILED(loaded)) return loaded;
  return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT result = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(result)) return result;
  result = factory->CreateInstance(outer, iid, object);
  // The factory is needed for this one call, so its reference is given back whether or not the
  // object was made.
  factory->Release();
  return result;
}

void CoFreeUnusedLibraries() { ServerLibraries::Instance().FreeUnused(); }
