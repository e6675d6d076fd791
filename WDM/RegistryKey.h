#pragma once
// A key of the registry, and the driver's root key (its service key).

#include "WDM/KString.h"

class RegistryKey : public PoolObject {
 public:
  // Opens `path`; with `create`, creates it and its missing parents first.
  RegistryKey(PCWSTR path, bool create);
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool IsOpen() const { return fKey != nullptr; }
  // True only for a REG_DWORD value whose data is exactly 4 bytes.
  bool ReadDword(PCWSTR name, ULONG* value);

 private:
  HANDLE Open();
  void CreatePath();

  HANDLE fKey = nullptr;
  KString fPath;
};

// Remembers the registry path the driver entry was given (when shorter than
// 1024 bytes), with a backslash appended.
void SetRootPath(PCUNICODE_STRING registryPath);
// The driver's service key, created when missing. The caller deletes it.
RegistryKey* OpenRootKey();
