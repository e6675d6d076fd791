#pragma once
// Reference-counted kernel objects and the kernel handle table.

#include <functional>
#include <map>
#include <mutex>

#include "platform/kernel/KernelTypes.h"

struct OBJECT_TYPE {
  const char* Name;
};
using POBJECT_TYPE = const OBJECT_TYPE*;
using POBJECT_HANDLE_INFORMATION = PVOID;

extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* IoDeviceObjectType;

LONG_PTR ObReferenceObject(PVOID object);
LONG_PTR ObDereferenceObject(PVOID object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* object, POBJECT_HANDLE_INFORMATION information);
NTSTATUS ZwClose(HANDLE handle);

namespace platform::kernel {

class ObjectManager {
 public:
  // Gives `object` one reference; `destroy` runs when the last reference goes.
  void Insert(void* object, POBJECT_TYPE type, std::function<void()> destroy);
  void Reference(void* object);
  void Dereference(void* object);
  // A new kernel handle holding a reference of its own.
  HANDLE CreateHandle(void* object);
  // The object behind a kernel handle with a reference added, or null.
  void* ReferenceByHandle(HANDLE handle, POBJECT_TYPE type);
  bool CloseHandle(HANDLE handle);
  POBJECT_TYPE TypeOf(void* object);
  size_t LiveObjects();

 private:
  struct Entry {
    POBJECT_TYPE type;
    LONG_PTR references;
    std::function<void()> destroy;
  };
  std::mutex lock_;
  std::map<void*, Entry> objects_;
  std::map<HANDLE, void*> handles_;
  ULONG_PTR nextHandle_ = 0x1000;
};

}  // namespace platform::kernel
