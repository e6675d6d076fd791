/*
 * Implements events, waits and critical sections on top of the handle table and the futex layer.
 * An event is created under its own handle value; setting, resetting and waiting look the handle
 * up again and hold a reference while they work. Waits collect one futex description per object
 * and block on all of them together. Critical sections bypass the handle table and own a mutex
 * directly.
 */
#include "platform/win32/Synchronization.h"

#include "platform/win32/Errors.h"
#include "platform/win32/EventObject.h"
#include "platform/base/PriorityInheritingMutex.h"

#include <array>
#include <chrono>
#include <span>

using platform::win32::EventObject;

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The table picks the value first and passes it in, since the shared event is created under that
  // number. If creation fails the lambda gives null, nothing is inserted, and the caller gets a
  // null handle.
  HANDLE handle = platform::win32::InsertHandle([&](HANDLE value) -> std::shared_ptr<platform::win32::KernelObject> {
    auto event = platform::ipc::SharedEvent::Create(reinterpret_cast<std::uintptr_t>(value), manualReset != FALSE,
                                                    initialState != FALSE);
    return event ? std::make_shared<EventObject>(std::move(event)) : nullptr;
  });
  if (!handle) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  }
  return handle;
}

namespace {

template <typename Action>
BOOL WithEvent(HANDLE handle, Action action) {
  // The reference keeps the event alive during the action even if another thread closes the
  // handle. A handle of another kind, such as a thread, fails the cast and is reported as invalid.
  auto event = platform::win32::ReferenceHandleAs<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  action(event->Event());
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
  return WithEvent(event, [](platform::ipc::SharedEvent& e) { e.Set(); });
}

BOOL ResetEvent(HANDLE event) {
  return WithEvent(event, [](platform::ipc::SharedEvent& e) { e.Reset(); });
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // References keep the objects alive even if another thread closes a handle.
  // They are held in place: real-time threads wait here once a period, and the
  // allocator's locks may be held by a preempted ordinary thread.
  std::array<std::shared_ptr<platform::win32::KernelObject>, MAXIMUM_WAIT_OBJECTS> objects;
  std::array<platform::ipc::FutexWaitable, MAXIMUM_WAIT_OBJECTS> waitables;
  // All handles are resolved before the wait starts, so a single unknown or unwaitable one fails
  // the whole call without waiting.
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = platform::win32::ReferenceHandle(handles[i]);
    auto waitable = objects[i] ? objects[i]->Waitable() : std::nullopt;
    if (!waitable) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    waitables[i] = *waitable;
  }
  platform::ipc::MonotonicDeadline deadline;
  if (milliseconds != INFINITE) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  }
  int result = platform::ipc::WaitForAnyFutex(std::span(waitables.data(), count), deadline);
  // Tested before the sign check, so a time-out is never reported as WAIT_FAILED.
  if (result == platform::ipc::kWaitTimedOut) {
    return WAIT_TIMEOUT;
  }
  if (result < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The result is the index of the object that ended the wait: the third handle gives
  // WAIT_OBJECT_0 + 2.
  return WAIT_OBJECT_0 + static_cast<DWORD>(result);
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  using platform::PriorityInheritingMutex;
  // Recursive, so the owning thread may enter again; it must leave as often as it entered.
  // Entering dereferences this pointer, so initialization has to come first.
  section->mutex = new PriorityInheritingMutex(PriorityInheritingMutex::Kind::kRecursive);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  delete section->mutex;
  section->mutex = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* section) { section->mutex->lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* section) { section->mutex->unlock(); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) { return section->mutex->try_lock() ? TRUE : FALSE; }
