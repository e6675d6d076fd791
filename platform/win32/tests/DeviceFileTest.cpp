/*
 * Drives a device through the Win32 file calls and checks what comes back. The fixture starts a
 * listener under the name "Status" that makes a StatusDevice for a caller. The tests open it with
 * CreateFileW, send control requests and compare the translated error with the status the device
 * chose. A counter shared with the fixture records the close requests that arrive.
 */
#include "platform/ipc/DeviceListener.h"
#include "platform/base/NtStatus.h"
#include "platform/ipc/ObjectNames.h"
#include "platform/win32/Windows.h"
#include "platform/debug/tests/ScopedTestRoot.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using platform::ipc::DeviceReply;
using platform::ipc::DeviceRequest;
using platform::ipc::RequestKind;

// A device that answers each control code with that code as a status, except
// code 0, which copies "pong" into the output buffer.
class StatusDevice : public platform::ipc::DeviceFileHandler {
 public:
  explicit StatusDevice(std::atomic<int>& closes) : closes_(closes) {}
  DeviceReply HandleRequest(const DeviceRequest& request) override {
    if (request.kind == RequestKind::kClose) ++closes_;
    if (request.kind != RequestKind::kDeviceControl) return {};
    if (request.ioControlCode == 0) {
      std::vector<std::byte> pong(4);
      std::memcpy(pong.data(), "pong", 4);
      return {STATUS_SUCCESS, 4, pong, {}};
    }
    // The caller picks the status by sending it as the control code, so one handler serves the
    // whole table of statuses.
    return {static_cast<NTSTATUS>(request.ioControlCode), 0, {}, {}};
  }

 private:
  std::atomic<int>& closes_;
};

class DeviceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = platform::ipc::DeviceListener::Start(
        platform::ipc::DeviceSocketPath("Status"),
        [this](const platform::ipc::DeviceCaller&) { return std::make_unique<StatusDevice>(closes_); });
    ASSERT_TRUE(listener_);
  }
  platform::ScopedTestRoot root_;
  std::atomic<int> closes_{0};
  // Declared last so that it is destroyed first, while closes_, which its devices count into,
  // still exists.
  std::unique_ptr<platform::ipc::DeviceListener> listener_;
};

TEST_F(DeviceFile, OpenFailsForMissingDevicesAndOtherPaths) {
  // A device nobody serves, an ordinary file path and the bare device prefix fail with the same
  // error.
  const char16_t* paths[] = {u"\\\\.\\Missing", u"C:\\somefile", u"\\\\.\\"};
  for (const char16_t* path : paths) {
    EXPECT_EQ(CreateFileW(path, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(DeviceFile, ControlRequestsReachTheDeviceAndStatusesBecomeWin32Errors) {
  HANDLE device = CreateFileW(u"\\\\.\\Status", 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  char output[8] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(device, 0, nullptr, 0, output, sizeof(output), &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(std::string(output, 4), "pong");

  const std::pair<NTSTATUS, DWORD> statuses[] = {
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
      {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
      {STATUS_INVALID_USER_BUFFER, ERROR_INVALID_USER_BUFFER},
      {STATUS_NO_SUCH_DEVICE, ERROR_NO_SUCH_DEVICE},
  };
  for (const auto& [status, error] : statuses) {
    // The cast to DWORD keeps the status bits, and the device casts them back to the same
    // NTSTATUS.
    EXPECT_FALSE(DeviceIoControl(device, static_cast<DWORD>(status), nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), error) << std::hex << status;
  }
  EXPECT_TRUE(CloseHandle(device));
  // The closed handle must be refused as a handle, not passed on to the device.
  EXPECT_FALSE(DeviceIoControl(device, 0, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The count is read once the listener is gone; the failed request on the closed handle must not
  // have added a second close.
  listener_.reset();
  EXPECT_EQ(closes_, 1) << "close reached the device once";
}

}  // namespace
