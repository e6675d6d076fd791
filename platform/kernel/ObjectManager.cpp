/*
 * Keeps the reference counts of kernel objects outside the objects, in a table keyed by address
 * that also holds the type and the destroy function; a second table maps handles to addresses. The
 * global functions forward to the running kernel's manager. An object starts with one reference,
 * each open handle holds another, and dropping the last one destroys it.
 */
#include "platform/kernel/ObjectManager.h"

#include "platform/kernel/BugCheck.h"
#include "platform/kernel/CallerProcess.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/KernelRuntime.h"

namespace {

const OBJECT_TYPE eventType{"Event"};
const OBJECT_TYPE threadType{"Thread"};
const OBJECT_TYPE fileType{"File"};
const OBJECT_TYPE deviceType{"Device"};
// The exported names point to these variables, so a caller writes *ExEventObjectType to get the
// address that type checks compare.
POBJECT_TYPE eventTypePointer = &eventType;
POBJECT_TYPE threadTypePointer = &threadType;
POBJECT_TYPE fileTypePointer = &fileType;
POBJECT_TYPE deviceTypePointer = &deviceType;

platform::kernel::ObjectManager& Objects() { return platform::kernel::KernelRuntime::Current().Objects(); }

// A user process's event seen from the kernel: signalling it reaches the other process.
NTSTATUS ReferenceCallerEvent(HANDLE handle, PVOID* object) {
  // The handle belongs to the calling process, so it is looked up there and not in the kernel's
  // handle table.
  auto* caller = platform::kernel::CurrentCaller();
  if (!caller) return STATUS_INVALID_HANDLE;
  auto external = caller->ReferenceEvent(reinterpret_cast<std::uint64_t>(handle));
  if (!external) return STATUS_INVALID_HANDLE;
  auto* event = new KEVENT;
  KeInitializeEvent(event, SynchronizationEvent, FALSE);
  event->External = std::move(external);
  // The caller receives the reference Insert starts with, so one ObDereferenceObject deletes the
  // event. Referencing the same handle twice yields two KEVENT objects.
  Objects().Insert(event, &eventType, [event] { delete event; });
  *object = event;
  return STATUS_SUCCESS;
}

}  // namespace

POBJECT_TYPE* ExEventObjectType = &eventTypePointer;
POBJECT_TYPE* PsThreadType = &threadTypePointer;
POBJECT_TYPE* IoFileObjectType = &fileTypePointer;
POBJECT_TYPE* IoDeviceObjectType = &deviceTypePointer;

// Returns 0, not the new count, so callers cannot use the result to track references.
LONG_PTR ObReferenceObject(PVOID object) {
  Objects().Reference(object);
  return 0;
}

LONG_PTR ObDereferenceObject(PVOID object) {
  Objects().Dereference(object);
  return 0;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE type, KPROCESSOR_MODE mode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION) {
  *object = nullptr;
  if (mode == UserMode) {
    if (type != &eventType) return STATUS_OBJECT_TYPE_MISMATCH;
    return ReferenceCallerEvent(handle, object);
  }
  *object = Objects().ReferenceByHandle(handle, type);
  // A kernel handle of the wrong type also ends here as STATUS_INVALID_HANDLE, unlike the mismatch
  // status for user mode.
  return *object ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS ZwClose(HANDLE handle) { return Objects().CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }

namespace platform::kernel {

void ObjectManager::Insert(void* object, POBJECT_TYPE type, std::function<void()> destroy) {
  std::lock_guard guard(lock_);
  objects_[object] = Entry{type, 1, std::move(destroy)};
}

void ObjectManager::Reference(void* object) {
  std::lock_guard guard(lock_);
  auto found = objects_.find(object);
  if (found == objects_.end()) BugCheck(kInvalidObject, "ObReferenceObject of an unknown object");
  ++found->second.references;
}

void ObjectManager::Dereference(void* object) {
  std::function<void()> destroy;
  {
    std::lock_guard guard(lock_);
    auto found = objects_.find(object);
    if (found == objects_.end()) BugCheck(kInvalidObject, "ObDereferenceObject of an unknown object");
    if (--found->second.references > 0) return;
    destroy = std::move(found->second.destroy);
    // The entry goes before the memory is freed, so a new object at the same address cannot
    // collide with it. The destroy function runs after the lock is released and may therefore call
    // the manager again.
    objects_.erase(found);
  }
  if (destroy) destroy();
}

HANDLE ObjectManager::CreateHandle(void* object) {
  // Reference takes lock_ itself, so it must run before the guard below.
  Reference(object);
  std::lock_guard guard(lock_);
  auto handle = reinterpret_cast<HANDLE>(nextHandle_);
  // Numbers only move forward, so a closed handle's number is not given to the next object.
  nextHandle_ += 4;
  handles_[handle] = object;
  return handle;
}

void* ObjectManager::ReferenceByHandle(HANDLE handle, POBJECT_TYPE type) {
  std::lock_guard guard(lock_);
  auto found = handles_.find(handle);
  if (found == handles_.end()) return nullptr;
  // An open handle holds a reference, so its object has an entry. Finding and counting under one
  // lock keeps a concurrent close from destroying the object in between.
  auto& entry = objects_.at(found->second);
  if (type && entry.type != type) return nullptr;
  ++entry.references;
  return found->second;
}

bool ObjectManager::CloseHandle(HANDLE handle) {
  void* object;
  {
    std::lock_guard guard(lock_);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return false;
    object = found->second;
    // Removed before the reference is dropped, so closing the same handle twice returns false the
    // second time and releases only one reference.
    handles_.erase(found);
  }
  Dereference(object);
  return true;
}

POBJECT_TYPE ObjectManager::TypeOf(void* object) {
  std::lock_guard guard(lock_);
  auto found = objects_.find(object);
  return found == objects_.end() ? nullptr : found->second.type;
}

size_t ObjectManager::LiveObjects() {
  std::lock_guard guard(lock_);
  return objects_.size();
}

}  // namespace platform::kernel
