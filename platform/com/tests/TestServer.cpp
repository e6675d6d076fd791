// A minimal in-process server for the loader's tests: one class whose objects
// count themselves, so a test can see that the library it created them from
// is the one it registered.

#include <atomic>

#include "platform/com/Unknown.h"

namespace {

constexpr CLSID kTestClass = {0x5E1F0C2A, 0x7B3D, 0x4C11, {0x9A, 0x21, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
// Counted's constructor and destructor keep this number and DllCanUnloadNow reads it, so a single
// leaked reference makes the library answer S_FALSE.
std::atomic<int> liveObjects{0};

class Counted : public IUnknown {
 public:
  Counted() { ++liveObjects; }
  virtual ~Counted() { --liveObjects; }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!IsEqualGUID(iid, IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{0};
};

// One static instance serves every request, so its reference methods return a constant and nothing
// ever deletes it.
class Factory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* counted = new Counted;
    // A new object starts at zero references, so this one holds it during the query. On success
    // the count goes 1, 2, 1 and the caller owns the last reference; for an interface other than
    // IUnknown it goes 1, 0 and Release deletes the object.
    counted->AddRef();
    HRESULT result = counted->QueryInterface(iid, object);
    counted->Release();
    return result;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID, void** object) {
  if (!IsEqualGUID(clsid, kTestClass)) return CLASS_E_CLASSNOTAVAILABLE;
  *object = static_cast<IClassFactory*>(&factory);
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return liveObjects == 0 ? S_OK : S_FALSE;
}
