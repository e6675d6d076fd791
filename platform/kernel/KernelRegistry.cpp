/*
 * Translates kernel registry paths into store paths and serves opening, creating, querying and
 * setting on top of the store. An open key is a KeyObject that holds just its path, registered
 * with the object manager under keyType. Opening and creating resolve the path through PathOf and
 * hand out a handle through OpenHandle; the value calls get back to the path through WithKey. No
 * value is cached here, so a value call asks the store again by path.
 */
#include "platform/kernel/KernelRegistry.h"

#include <cstddef>
#include <cstring>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/Strings.h"
#include "platform/registry/RegistryStore.h"

namespace {

// The address of this object identifies the type: ReferenceByHandle compares pointers, so an event
// or thread handle is refused as a key.
const OBJECT_TYPE keyType{"Key"};

struct KeyObject {
  std::string path;  // store path
};

// "\Registry" itself: it always exists and holds no values.
constexpr char kRegistryRoot[] = "\\";

// Folds only the letters a to z; other characters must match exactly.
bool StartsWithFolded(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

// The store path named by the attributes (absolute, or relative to an open key).
std::string PathOf(POBJECT_ATTRIBUTES attributes) {
  std::u16string name = platform::kernel::TextOf(attributes->ObjectName);
  if (!attributes->RootDirectory) return platform::kernel::StorePathOf(name);
  auto& objects = platform::kernel::KernelRuntime::Current().Objects();
  auto* parent = static_cast<KeyObject*>(objects.ReferenceByHandle(attributes->RootDirectory, &keyType));
  // A root handle that is closed or of another type ends as an empty path, which the callers
  // report as STATUS_OBJECT_NAME_INVALID, not as a bad handle.
  if (!parent) return {};
  // The join must finish before Dereference, which may delete the parent if its handle was closed
  // meanwhile.
  std::string path = platform::registry::JoinKeyPath(parent->path, platform::kernel::Utf16ToUtf8(name.data(), name.size()));
  objects.Dereference(parent);
  return path;
}

HANDLE OpenHandle(std::string path) {
  auto* key = new KeyObject{std::move(path)};
  auto& objects = platform::kernel::KernelRuntime::Current().Objects();
  objects.Insert(key, &keyType, [key] { delete key; });
  HANDLE handle = objects.CreateHandle(key);
  // Insert gave the object one reference and CreateHandle a second. Dropping the first leaves the
  // handle as the owner, so closing it deletes the key once no call still holds a reference.
  objects.Dereference(key);
  return handle;
}

// Runs `action` on the key behind `handle` with a reference held.
template <typename Action>
NTSTATUS WithKey(HANDLE handle, Action action) {
  auto& objects = platform::kernel::KernelRuntime::Current().Objects();
  auto* key = static_cast<KeyObject*>(objects.ReferenceByHandle(handle, &keyType));
  if (!key) return STATUS_INVALID_HANDLE;
  NTSTATUS status = action(*key);
  objects.Dereference(key);
  return status;
}

std::string ValueNameOf(PUNICODE_STRING valueName) {
  std::u16string name = platform::kernel::TextOf(valueName);
  return platform::kernel::Utf16ToUtf8(name.data(), name.size());
}

}  // namespace

namespace platform::kernel {

std::string StorePathOf(const std::u16string& kernelPath) {
  std::u16string trimmed = kernelPath;
  while (trimmed.size() > 1 && trimmed.back() == u'\\') trimmed.pop_back();
  // "\Registry" is 9 characters long, so the size test turns the prefix match into equality.
  // "\Registry\" also arrives here, its trailing backslash already trimmed.
  if (trimmed.size() == 9 && StartsWithFolded(trimmed, u"\\Registry")) return kRegistryRoot;
  static constexpr std::pair<std::u16string_view, const char*> kHives[] = {
      {u"\\Registry\\Machine", "HKEY_LOCAL_MACHINE"}, {u"\\Registry\\User", "HKEY_USERS"}};
  for (const auto& [prefix, hive] : kHives) {
    if (!StartsWithFolded(kernelPath, prefix)) continue;
    std::u16string rest = kernelPath.substr(prefix.size());
    // The prefix must end at a path component: "\Registry\Machinery" matches the first prefix but
    // leaves "ery", so it is skipped.
    if (!rest.empty() && rest[0] != u'\\') continue;
    while (!rest.empty() && rest.back() == u'\\') rest.pop_back();
    // "\Registry\Machine\Software\" leaves "\Software" and becomes "HKEY_LOCAL_MACHINE\Software";
    // the rest keeps its letter case.
    return hive + Utf16ToUtf8(rest.data(), rest.size());
  }
  return {};
}

}  // namespace platform::kernel

NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
  platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "ZwOpenKey");
  *key = nullptr;
  std::string path = PathOf(attributes);
  if (path.empty()) return STATUS_OBJECT_NAME_INVALID;
  // The root is not a store key, so it is accepted without a lookup.
  if (path != kRegistryRoot && !platform::registry::RegistryStore().KeyExists(path)) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  *key = OpenHandle(std::move(path));
  return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes, ULONG, PUNICODE_STRING, ULONG,
                     PULONG disposition) {
  platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "ZwCreateKey");
  *key = nullptr;
  std::string path = PathOf(attributes);
  if (path.empty()) return STATUS_OBJECT_NAME_INVALID;
  bool created = false;
  if (path != kRegistryRoot && !platform::registry::RegistryStore().CreateKey(path, &created)) {
    return STATUS_OBJECT_NAME_INVALID;
  }
  // For the root `created` stays false, so it is reported as an existing key. Callers may pass
  // null when they do not need the answer.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *key = OpenHandle(std::move(path));
  return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE handle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS informationClass,
                         PVOID information, ULONG length, PULONG resultLength) {
  platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "ZwQueryValueKey");
  if (informationClass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  return WithKey(handle, [&](KeyObject& key) -> NTSTATUS {
    auto value = platform::registry::RegistryStore().GetValue(key.path, ValueNameOf(valueName));
    if (!value) return STATUS_OBJECT_NAME_NOT_FOUND;
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // With 4 bytes of data and a 12-byte header `needed` is 16. A length of 8 gets
    // STATUS_BUFFER_TOO_SMALL and no header, 12 gets the header with STATUS_BUFFER_OVERFLOW, and
    // 16 gets everything. The result length is set in all three cases, so a caller can ask first
    // and allocate afterwards.
    ULONG needed = header + static_cast<ULONG>(value->data.size());
    *resultLength = needed;
    if (length < header) return STATUS_BUFFER_TOO_SMALL;
    auto* partial = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(information);
    partial->TitleIndex = 0;
    partial->Type = value->type;
    partial->DataLength = static_cast<ULONG>(value->data.size());
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(partial->Data, value->data.data(), value->data.size());
    return STATUS_SUCCESS;
  });
}

NTSTATUS ZwSetValueKey(HANDLE handle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize) {
  platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "ZwSetValueKey");
  return WithKey(handle, [&](KeyObject& key) -> NTSTATUS {
    platform::registry::RegistryValue value;
    value.type = type;
    value.data.assign(static_cast<const std::byte*>(data), static_cast<const std::byte*>(data) + dataSize);
    // A refusal by the store is reported as STATUS_INSUFFICIENT_RESOURCES, whatever its cause.
    return platform::registry::RegistryStore().SetValue(key.path, ValueNameOf(valueName), value)
               ? STATUS_SUCCESS
               : STATUS_INSUFFICIENT_RESOURCES;
  });
}
