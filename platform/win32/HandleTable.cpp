#include "platform/win32/HandleTable.h"

#include "platform/base/PriorityInheritingMutex.h"
#include "platform/win32/Errors.h"

#include <sys/mman.h>

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace platform::win32 {
namespace {

// Room for a quarter of a billion handles, address space only.
constexpr std::size_t kHandleRangeBytes = std::size_t{1} << 30;

// Every wait looks its handles up here, a program's audio thread once a
// period: an ordinary thread holding the table runs at the waiter's priority.
//
// A library loaded into a program (a driver) has a table of its own, its own
// copy of this layer. The values of each table are addresses of a range it
// reserved, which no other table in the process can have: an event's value
// names one event in the whole process, as the kernel host takes events by
// value from the process's open files.
struct Table {
  Table() {
    void* range = mmap(nullptr, kHandleRangeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return;  // no handles at all
    next = reinterpret_cast<std::uintptr_t>(range);
    end = next + kHandleRangeBytes;
  }

  platform::PriorityInheritingMutex mutex;
  std::uintptr_t next = 0;  // the last value given out
  std::uintptr_t end = 0;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

Table& TheTable() {
  static Table* table = new Table;  // outlives every static that closes handles at exit
  return *table;
}

}  // namespace

HANDLE InsertHandle(const std::function<std::shared_ptr<KernelObject>(HANDLE)>& make) {
  Table& table = TheTable();
  std::uintptr_t value;
  {
    std::lock_guard lock(table.mutex);
    if (table.end - table.next <= 4) return nullptr;
    value = table.next += 4;
  }
  std::shared_ptr<KernelObject> object = make(reinterpret_cast<HANDLE>(value));
  if (!object) {
    return nullptr;
  }
  std::lock_guard lock(table.mutex);
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == table.objects.end() ? nullptr : found->second;
}

bool RemoveHandle(HANDLE handle) {
  Table& table = TheTable();
  std::shared_ptr<KernelObject> object;  // released after the lock: its destructor may close handles
  std::lock_guard lock(table.mutex);
  auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == table.objects.end()) {
    return false;
  }
  object = std::move(found->second);
  table.objects.erase(found);
  return true;
}

}  // namespace platform::win32

BOOL CloseHandle(HANDLE handle) {
  if (!platform::win32::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
