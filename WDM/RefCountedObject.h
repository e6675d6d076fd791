#pragma once
// Base of the driver objects that several threads hold: one reference at
// construction; the last Release frees what the object holds, then deletes it.

#include <atomic>

#include "WDM/PoolAllocation.h"

class RefCountedObject : public PoolObject {
 public:
  RefCountedObject() = default;
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;

  void Retain() { fRefCount.fetch_add(1); }
  void Release();

 protected:
  virtual ~RefCountedObject() = default;
  // Releases what the object holds; runs once, just before deletion.
  virtual void FreeRefCountedObject() = 0;

 private:
  std::atomic<LONG> fRefCount{1};
};
