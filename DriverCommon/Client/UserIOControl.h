#pragma once
// The device handle of a control device and the raw control call.

#include "platform/win32/Windows.h"

#include <atomic>
#include <cstdint>
#include <string>

class UserIOControl {
 public:
  // Builds the path "\\.\<deviceName>"; does not open the device.
  explicit UserIOControl(const std::u16string& deviceName);
  virtual ~UserIOControl();
  UserIOControl(const UserIOControl&) = delete;
  UserIOControl& operator=(const UserIOControl&) = delete;

  // Opens the device; true at once where it is open already.
  virtual bool Open();
  virtual void Close();

  bool IsOpen() const { return device_ != INVALID_HANDLE_VALUE; }
  const std::u16string& DevicePath() const { return path_; }

  // Sends request n with the record as its input buffer; 0 or the Win32 error
  // (ERROR_INVALID_HANDLE while the device is not open).
  DWORD Control(std::uint32_t request, void* input, std::uint32_t inputSize, void* output, std::uint32_t outputSize);

 private:
  static constexpr std::size_t kMaxPath = 260;
  std::u16string path_;
  std::atomic<HANDLE> device_{INVALID_HANDLE_VALUE};  // read by the ring reader too
};
