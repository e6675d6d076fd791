/*
 * Opens registry keys by path, reads DWORD values from them, and remembers the driver's root path
 * in a static buffer. The constructor tries a plain open first and creates the path only when that
 * fails and the caller allowed it; if both fail the handle stays null and reads return false.
 * SetRootPath must run before OpenRootKey, which opens whatever path the buffer then holds.
 */
#include "WDM/RegistryKey.h"

#include <cstring>

#include "WDM/DebugLog.h"
#include "platform/kernel/KernelRegistry.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/Strings.h"

namespace {

constexpr ULONG kRootPathBytes = 1024;
WCHAR gRootPath[kRootPathBytes / sizeof(WCHAR)];
constexpr ULONG kRegDword = 4;

}  // namespace

RegistryKey::RegistryKey(PCWSTR path, bool create) {
  fPath.Set(path);
  fKey = Open();
  if (!fKey && create) {
    CreatePath();
    fKey = Open();
  }
}

RegistryKey::~RegistryKey() {
  if (fKey) ZwClose(fKey);
}

HANDLE RegistryKey::Open() {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, fPath.UnicodeString(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  HANDLE key = nullptr;
  return NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes)) ? key : nullptr;
}

// ZwCreateKey makes just the last component of a path, so each prefix is created in turn, parents
// first: \A\B gives \A, then \A\B. The first failure ends the walk, and the constructor's second
// Open then decides the outcome.
void RegistryKey::CreatePath() {
  PCWSTR text = fPath.Text();
  ULONG length = static_cast<ULONG>(fPath.Length());
  ULONG start = 0;
  while (start < length && text[start] == u'\\') ++start;
  for (ULONG end = start + 1; end <= length; ++end) {
    if (end != length && text[end] != u'\\') continue;
    UNICODE_STRING prefix;
    prefix.Buffer = const_cast<PWSTR>(text);
    prefix.Length = prefix.MaximumLength = static_cast<USHORT>(end * sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &prefix, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    if (!NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr))) {
      return;
    }
    ZwClose(key);
  }
}

bool RegistryKey::ReadDword(PCWSTR name, ULONG* value) {
  if (!fKey) return false;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  ULONG size = 0;
  // Asks for the size alone; with no buffer, one of the two "too small" statuses is the expected
  // answer. If the value grows before the second query, that query fails and the value counts as
  // not found.
  NTSTATUS status = ZwQueryValueKey(fKey, &valueName, KeyValuePartialInformation, nullptr, 0, &size);
  if ((status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) || size == 0) return false;
  auto* information = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, size, kQuvoPoolTag));
  if (!information) return false;
  bool found = false;
  if (NT_SUCCESS(ZwQueryValueKey(fKey, &valueName, KeyValuePartialInformation, information, size, &size)) &&
      information->Type == kRegDword && information->DataLength == sizeof(ULONG)) {
    std::memcpy(value, information->Data, sizeof(ULONG));
    found = true;
  }
  ExFreePoolWithTag(information, kQuvoPoolTag);
  return found;
}

void SetRootPath(PCUNICODE_STRING registryPath) {
  // Leaves room for the backslash and the terminator, so the longest path accepted is 1020 bytes.
  if (!registryPath || registryPath->Length + sizeof(WCHAR) * 2 > kRootPathBytes) return;
  std::memcpy(gRootPath, registryPath->Buffer, registryPath->Length);
  ULONG length = registryPath->Length / sizeof(WCHAR);
  gRootPath[length] = u'\\';
  gRootPath[length + 1] = 0;
  QUVO_LOG("Root path %S\n", gRootPath);
}

RegistryKey* OpenRootKey() { return new RegistryKey(gRootPath, true); }
