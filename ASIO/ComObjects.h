#pragma once
// The small COM object framework of the driver's in-process server: a count of
// live objects that starts and stops the device watch, aggregatable objects
// with an inner unknown, and the class factory that makes them.

#include <atomic>

#include "platform/com/Unknown.h"

namespace asio_driver {

// The inner unknown of an aggregatable object.
struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Counts the live objects of the process. The first object's construction
// creates the device watch and the last one's destruction deletes it; both run
// under one lock, so an object made while the watch is being created returns
// only once the watch exists.
class CBaseObject {
 public:
  CBaseObject();
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  static LONG ObjectsActive();
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // Aggregated by `outer` when it is given (the name is not kept).
  CUnknown(const char* name, IUnknown* outer);

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

 protected:
  // The aggregating object; null when the object is its own owner.
  IUnknown* Outer() const { return outer_; }

 private:
  // The non-delegating interface as an IUnknown, as an aggregating owner or a
  // host holds it.
  class InnerUnknown : public IUnknown {
   public:
    explicit InnerUnknown(CUnknown* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return owner_->NonDelegatingQueryInterface(iid, object); }
    ULONG AddRef() override { return owner_->NonDelegatingAddRef(); }
    ULONG Release() override { return owner_->NonDelegatingRelease(); }

   private:
    CUnknown* owner_;
  };

  InnerUnknown inner_{this};
  IUnknown* outer_;
  std::atomic<LONG> references_{0};
};

// One class the server makes.
struct ClassTableEntry {
  const char16_t* name;
  const CLSID* clsid;
  CUnknown* (*create)(IUnknown* outer, HRESULT* result);
};

class CClassFactory : public IClassFactory {
 public:
  explicit CClassFactory(const ClassTableEntry* entry);
  virtual ~CClassFactory() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

  static LONG ServerLocks();

 private:
  std::atomic<LONG> references_{0};
  const ClassTableEntry* entry_;
};

}  // namespace asio_driver
