/*
 * Owns the handle of one control device and sends requests through it, giving back 0 or a Win32
 * error.
 */
#include "DriverCommon/Client/UserIOControl.h"

#include "WDM/public/ControlRecords.h"

UserIOControl::UserIOControl(const std::u16string& deviceName) : path_(u"\\\\.\\" + deviceName) {
  if (path_.size() > kMaxPath - 1) {
    // Cut to 259 characters, which leaves room for the terminating zero within 260.
    path_.resize(kMaxPath - 1);
  }
}

// Named with its class because the derived parts are already gone here.
UserIOControl::~UserIOControl() { UserIOControl::Close(); }

bool UserIOControl::Open() {
  // Opened again, the open handle stays: a second one would leave the first
  // open and unowned.
  if (IsOpen()) return true;
  device_ = CreateFileW(path_.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return IsOpen();
}

void UserIOControl::Close() {
  // The exchange hands the handle to one caller only, so two closes at once cannot both close it.
  HANDLE device = device_.exchange(INVALID_HANDLE_VALUE);
  if (device != INVALID_HANDLE_VALUE) {
    CloseHandle(device);
  }
}

DWORD UserIOControl::Control(std::uint32_t request, void* input, std::uint32_t inputSize, void* output,
                             std::uint32_t outputSize) {
  if (!IsOpen()) {
    return ERROR_INVALID_HANDLE;
  }
  DWORD returned = 0;
  if (!DeviceIoControl(device_, ServiceHostControlCode(request), input, inputSize, output, outputSize, &returned,
                       nullptr)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}
