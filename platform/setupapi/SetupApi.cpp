/*
 * Answers the enumeration calls from a list of device paths read from the registry once, when the
 * list is opened. The list sits in the handle table as a kernel object. Enumerating stores an
 * interface's position in the caller's record, and the detail call uses that position to find the
 * path, so a record belongs with the list that filled it. Destroying the list takes its handle out
 * of the table.
 */
#include "platform/setupapi/SetupApi.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/RegistryString.h"
#include "platform/setupapi/DeviceInterfaceKeys.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"

namespace {

constexpr DWORD kDetailSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);

// Constant after construction, so positions handed out stay valid for the list's whole life,
// whatever drivers add or remove meanwhile.
class InterfaceList : public platform::win32::KernelObject {
 public:
  InterfaceList(const GUID& classGuid, std::vector<std::u16string> paths)
      : classGuid(classGuid), paths(std::move(paths)) {}
  const GUID classGuid;
  const std::vector<std::u16string> paths;
};

std::vector<std::u16string> PresentInterfaces(const GUID& classGuid) {
  platform::registry::RegistryStore store;
  const std::string classKey = platform::setupapi::InterfaceClassKey(classGuid);
  std::vector<std::u16string> paths;
  // A class without a key in the registry counts as one with no interfaces, not as an error.
  for (const std::string& instance : store.SubkeyNames(classKey).value_or(std::vector<std::string>{})) {
    auto value = store.GetValue(platform::registry::JoinKeyPath(classKey, instance), platform::setupapi::kDevicePathValue);
    auto path = value ? platform::registry::StringOf(*value) : std::nullopt;
    // An instance whose path is absent, not a string or empty is left out, so the positions count
    // only interfaces that can be opened.
    if (path && !path->empty()) paths.push_back(*path);
  }
  return paths;
}

// The shared pointer keeps the list alive for the length of a call, even if its handle is removed
// meanwhile.
std::shared_ptr<InterfaceList> ListOf(HDEVINFO list) {
  return platform::win32::ReferenceHandleAs<InterfaceList>(static_cast<HANDLE>(list));
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR*, HWND__*, DWORD flags) {
  if (!classGuid || !(flags & DIGCF_DEVICEINTERFACE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_DEVINFO_HANDLE_VALUE;
  }
  // Every interface registered is present: drivers remove theirs when their device goes.
  std::vector<std::u16string> paths = PresentInterfaces(*classGuid);
  HANDLE handle = platform::win32::InsertHandle(
      [&](HANDLE) { return std::make_shared<InterfaceList>(*classGuid, std::move(paths)); });
  // Failure is the invalid handle value here, not null, so a null from the handle table has to be
  // translated.
  return handle ? static_cast<HDEVINFO>(handle) : INVALID_DEVINFO_HANDLE_VALUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO list, SP_DEVINFO_DATA*, const GUID* classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData) {
  auto interfaces = ListOf(list);
  if (!interfaces) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!classGuid || !interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Another class than the one the list was opened for looks like the end of the list. With two
  // paths, indexes 0 and 1 succeed and 2 ends the enumeration.
  if (!IsEqualGUID(*classGuid, interfaces->classGuid) || index >= interfaces->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  interfaceData->InterfaceClassGuid = *classGuid;
  interfaceData->Flags = SPINT_ACTIVE;
  // The link to SetupDiGetDeviceInterfaceDetailW, which reads the position back from this field;
  // callers must leave it as it is.
  interfaceData->Reserved = index;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA*) {
  auto interfaces = ListOf(list);
  if (!interfaces) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!interfaceData || interfaceData->Reserved >= interfaces->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string& path = interfaces->paths[interfaceData->Reserved];
  // Counted from the path's offset, not from the record's padded size: "\\.\U" has 5 characters,
  // so 4 + 6 * 2 = 16 bytes.
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (path.size() + 1) * sizeof(WCHAR));
  // Set before the buffer is judged, because the usual first call passes no record and wants only
  // this number.
  if (requiredSize) *requiredSize = needed;
  if (!detail || detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Checked only after the size, since a query without a record has no cbSize to read.
  if (detail->cbSize != kDetailSize) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list) {
  // Checks that the handle really is an interface list, so that a handle of another kind is not
  // removed from the table.
  if (!ListOf(list)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  platform::win32::RemoveHandle(static_cast<HANDLE>(list));
  return TRUE;
}
