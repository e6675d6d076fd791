/*
 * Carries out the registry calls over the shared store, keeping no registry contents in the
 * process. A handle stands for a KeyObject that holds a path and its watches; a call turns its key
 * into that path, converts names to UTF-8 and asks a freshly made RegistryStore. A key deleted
 * elsewhere therefore stays open here and is found missing at the next call, which queries, sets
 * and enumerations report as ERROR_KEY_DELETED. Change notifications belong to the open key and
 * end with it.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryWatcher.h"
#include "platform/win32/Errors.h"
#include "platform/win32/EventObject.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/WideString.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace platform::registry {
namespace {

class KeyObject : public win32::KernelObject {
 public:
  explicit KeyObject(std::string path) : path_(std::move(path)) {}
  // Cancels the watches under the mutex but sets the events after leaving it, so no waiter is
  // woken while the lock is held.
  ~KeyObject() override {
    std::vector<std::shared_ptr<win32::EventObject>> events;
    {
      std::lock_guard lock(mutex_);
      for (WatchId id : watches_) CancelWatch(id);
      events.swap(events_);
    }
    // Closing a key completes its pending notifications.
    for (auto& event : events) event->Event().Set();
  }
  const std::string& Path() const { return path_; }
  void AddWatch(WatchId id, std::shared_ptr<win32::EventObject> event) {
    std::lock_guard lock(mutex_);
    watches_.push_back(id);
    events_.push_back(std::move(event));
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::vector<WatchId> watches_;
  std::vector<std::shared_ptr<win32::EventObject>> events_;
};

// The predefined keys are plain constants with no entry in the handle table, so they are matched
// first. Anything else must be a handle of a KeyObject; another kind of handle gives no path.
std::optional<std::string> KeyPath(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_CLASSES_ROOT) return std::string(kClassesRootKeyPath);
  auto object = win32::ReferenceHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
  return object ? std::optional(object->Path()) : std::nullopt;
}

// Null becomes empty: as a subkey that means the parent itself, as a value name the unnamed value.
std::string Narrow(const WCHAR* text) { return text ? win32::WideToUtf8(text) : std::string(); }

HKEY InsertKey(std::string path) {
  return reinterpret_cast<HKEY>(
      win32::InsertHandle([&](HANDLE) { return std::make_shared<KeyObject>(std::move(path)); }));
}

}  // namespace
}  // namespace platform::registry

using namespace platform::registry;

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD, REGSAM, HKEY* result) {
  auto parent = KeyPath(key);
  if (!parent || !result) return ERROR_INVALID_HANDLE;
  std::string path = JoinKeyPath(*parent, Narrow(subKey));
  if (!RegistryStore().KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  *result = InsertKey(std::move(path));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD, WCHAR*, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                        HKEY* result, DWORD* disposition) {
  auto parent = KeyPath(key);
  if (!parent || !result) return ERROR_INVALID_HANDLE;
  std::string path = JoinKeyPath(*parent, Narrow(subKey));
  bool created = false;
  if (!RegistryStore().CreateKey(path, &created)) return ERROR_INVALID_PARAMETER;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = InsertKey(std::move(path));
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  if (!platform::win32::ReferenceHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
  platform::win32::RemoveHandle(reinterpret_cast<HANDLE>(key));
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  auto path = KeyPath(key);
  if (!path) return ERROR_INVALID_HANDLE;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  RegistryStore store;
  auto value = store.GetValue(*path, Narrow(valueName));
  // The second lookup only tells a missing value from a key deleted under the open handle.
  if (!value) return store.KeyExists(*path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  if (type) *type = value->type;
  if (!dataSize) return ERROR_SUCCESS;
  // Saved first because dataSize is overwritten with the full size. For an 8-byte value and a
  // 4-byte buffer the caller gets 8 and ERROR_MORE_DATA, with nothing copied.
  DWORD available = *dataSize;
  *dataSize = static_cast<DWORD>(value->data.size());
  if (!data) return ERROR_SUCCESS;
  if (available < value->data.size()) return ERROR_MORE_DATA;
  std::memcpy(data, value->data.data(), value->data.size());
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  auto path = KeyPath(key);
  if (!path) return ERROR_INVALID_HANDLE;
  if (!data && dataSize != 0) return ERROR_INVALID_PARAMETER;
  RegistryValue value{type, {}};
  if (data) value.data.assign(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + dataSize);
  RegistryStore store;
  if (!store.SetValue(*path, Narrow(valueName), value)) {
    return store.KeyExists(*path) ? ERROR_INVALID_PARAMETER : ERROR_KEY_DELETED;
  }
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, const WCHAR* valueName) {
  auto path = KeyPath(key);
  if (!path) return ERROR_INVALID_HANDLE;
  return RegistryStore().DeleteValue(*path, Narrow(valueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD*, WCHAR*, DWORD*, FILETIME*) {
  auto path = KeyPath(key);
  if (!path) return ERROR_INVALID_HANDLE;
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  // The list is read anew at each call, so an index is good only while the key's subkeys stay the
  // same: after deleting the first, the old second is at index 0.
  auto names = RegistryStore().SubkeyNames(*path);
  if (!names) return ERROR_KEY_DELETED;
  if (index >= names->size()) return ERROR_NO_MORE_ITEMS;
  std::u16string wide = platform::win32::Utf8ToWide((*names)[index]);
  // The length counts the terminator on the way in but not on success: "Run" needs 4 and returns
  // 3. Given 3, the caller gets 4 back with ERROR_MORE_DATA.
  if (wide.size() + 1 > *nameLength) {
    *nameLength = static_cast<DWORD>(wide.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  *nameLength = static_cast<DWORD>(wide.size());
  return ERROR_SUCCESS;
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD, HANDLE event, BOOL asynchronous) {
  auto object = platform::win32::ReferenceHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
  auto eventObject = platform::win32::ReferenceHandleAs<platform::win32::EventObject>(event);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!eventObject || !asynchronous) return ERROR_INVALID_PARAMETER;
  // The callback holds its own reference to the event. Zero instead of a watch is reported as a
  // deleted key.
  WatchId id = WatchKey(RegistryStore(), object->Path(), watchSubtree != FALSE,
                        [eventObject] { eventObject->Event().Set(); });
  if (id == 0) return ERROR_KEY_DELETED;
  object->AddWatch(id, eventObject);
  return ERROR_SUCCESS;
}
