#pragma once
// The process's handle table: a HANDLE names a kernel object (event, thread,
// open device file). Handles are multiples of 4, never 0 or -1, unique in the
// whole process even where a library brings a table of its own, and an
// event's handle value is also the name the kernel host references it by.

#include "platform/base/WindowsTypes.h"
#include "platform/ipc/FutexWait.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform::win32 {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // What a wait on this object waits for; none when it cannot be waited on.
  virtual std::optional<ipc::FutexWaitable> Waitable() { return std::nullopt; }
};

// Adds an object made for the handle value it gets (events need their value
// before they exist). Null handle when `make` gives null or the table's values
// ran out.
HANDLE InsertHandle(const std::function<std::shared_ptr<KernelObject>(HANDLE)>& make);

// The object of a handle, kept alive while the caller holds it; null for an
// unknown handle.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);

template <typename Object>
std::shared_ptr<Object> ReferenceHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<Object>(ReferenceHandle(handle));
}

// Removes the handle; the object goes when its last reference does.
bool RemoveHandle(HANDLE handle);

}  // namespace platform::win32

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

BOOL CloseHandle(HANDLE handle);
