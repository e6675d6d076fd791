/*
 * Supplies the COM groundwork for the driver: counted objects, an aggregatable IUnknown and a
 * class factory. The first living CBaseObject creates the shared service factory and the last one
 * destroys it, both under gObjectsLock. CClassFactory makes objects through its class table entry
 * and hands them out by the NonDelegating methods, which work on the object's own reference count.
 */
#include "ASIO/ComObjects.h"

#include <mutex>
#include <new>

#include "ASIO/ServiceFactory.h"

namespace asio_driver {
namespace {

std::mutex gObjectsLock;
LONG gObjectsActive = 0;
std::atomic<LONG> gServerLocks{0};

}  // namespace

CBaseObject::CBaseObject() {
  std::unique_lock hold(gObjectsLock, std::try_to_lock);
  // The lock is tried first so that the hook runs only when another thread holds it, just before
  // this one blocks.
  if (!hold.owns_lock()) {
    if (auto waiting = CurrentWatchLifetimeHooks().waiting) waiting();
    hold.lock();
  }
  // Created under the lock, so a second object built at the same time waits until the factory
  // exists.
  if (++gObjectsActive == 1) CreateServiceFactory();
}

CBaseObject::~CBaseObject() {
  std::lock_guard hold(gObjectsLock);
  // Destroying under the lock keeps a new object from creating the next factory before this one is
  // gone.
  if (--gObjectsActive == 0) DestroyServiceFactory();
}

LONG CBaseObject::ObjectsActive() {
  std::lock_guard hold(gObjectsLock);
  return gObjectsActive;
}

CUnknown::CUnknown(const char*, IUnknown* outer) : outer_(outer) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    // The caller gets the inner unknown, so an outer object can hold this one without its calls
    // being sent back to the outer.
    NonDelegatingAddRef();
    *object = static_cast<IUnknown*>(&inner_);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
  LONG count = ++references_;
  return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG CUnknown::NonDelegatingRelease() {
  LONG count = --references_;
  if (count == 0) {
    // Guards against a release from within the destructor deleting it twice.
    references_ = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count > 1 ? count : 1);
}

CClassFactory::CClassFactory(const ClassTableEntry* entry) : entry_(entry) {}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
    AddRef();
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(++references_); }

ULONG CClassFactory::Release() {
  LONG count = --references_;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An aggregating owner can only hold the inner unknown.
  if (outer && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
  HRESULT result = S_OK;
  CUnknown* created = entry_->create(outer, &result);
  if (!created) return E_OUTOFMEMORY;
  // Deleted directly, as no reference has been taken on the object yet.
  if (FAILED(result)) {
    delete created;
    return result;
  }
  // This reference keeps the object alive during the query and is given back right after it. The
  // caller keeps the one a successful query takes.
  created->NonDelegatingAddRef();
  result = created->NonDelegatingQueryInterface(iid, object);
  created->NonDelegatingRelease();
  return result;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    // One count serves all factories, so a lock taken through one can be released through another.
    ++gServerLocks;
  } else {
    --gServerLocks;
  }
  return S_OK;
}

LONG CClassFactory::ServerLocks() { return gServerLocks; }

}  // namespace asio_driver
