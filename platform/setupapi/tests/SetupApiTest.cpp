// The enumeration the USB updater's scan walks: interfaces of one class as
// drivers register them, the size query before the detail, and the detail
// record's 64-bit size field.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryString.h"
#include "platform/setupapi/DeviceInterfaceKeys.h"
#include "platform/setupapi/SetupApi.h"
#include "platform/win32/Errors.h"

namespace {

constexpr GUID kClass = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kClass only in its first field, so the two classes get separate keys.
constexpr GUID kOtherClass = {0x87654321, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

class SetupApiTest : public ::testing::Test {
 protected:
  // Writes what a driver's registration leaves behind: a key for the instance below its class,
  // with the path as a string value.
  void Register(const GUID& guid, const std::string& instance, const std::u16string& path) {
    platform::registry::RegistryStore store;
    const std::string key = platform::registry::JoinKeyPath(platform::setupapi::InterfaceClassKey(guid), instance);
    store.CreateKey(key);
    store.SetValue(key, platform::setupapi::kDevicePathValue, platform::registry::StringValue(path));
  }

  // The paths as a scan reads them: sizes first, detail after, stop at the first failure.
  static std::vector<std::u16string> Scan(const GUID& guid) {
    std::vector<std::u16string> paths;
    HDEVINFO list = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(list, INVALID_DEVINFO_HANDLE_VALUE);
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA data{};
      // The enumeration refuses a record whose size field is not filled in.
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInterfaces(list, nullptr, &guid, index, &data)) {
        // Running out of items is the only failure that may end the scan.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        break;
      }
      DWORD size = 0;
      // Without a record the call has to fail and still deliver the size.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(list, &data, nullptr, 0, &size, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      // Whole 64-bit words keep the record aligned, and the extra one covers the rounding:
      // "\\.\UpdateOne" needs 32 bytes and gets 5 words, or 40 bytes.
      std::vector<std::uint64_t> storage(size / 8 + 1);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      // Passes the exact size reported, not the larger storage, which shows that the reported size
      // is enough.
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(list, &data, detail, size, nullptr, nullptr));
      paths.emplace_back(detail->DevicePath);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    return paths;
  }

  platform::ScopedTestRoot root_;
};

TEST_F(SetupApiTest, ListsTheRegisteredInterfacesOfOneClassInOrder) {
  // Nothing is registered yet, so even the class's key is absent; the scan must still get a valid,
  // empty list.
  EXPECT_TRUE(Scan(kClass).empty());
  Register(kClass, "1", u"\\\\.\\UpdateOne");
  // Has the same instance name as the first interface but another class, so it must not turn up in
  // the scan.
  Register(kOtherClass, "1", u"\\\\.\\Elsewhere");
  Register(kClass, "2", u"\\\\.\\UpdateTwo");
  EXPECT_EQ(Scan(kClass), (std::vector<std::u16string>{u"\\\\.\\UpdateOne", u"\\\\.\\UpdateTwo"}));
}

TEST_F(SetupApiTest, TheDetailTakesOnlyTheSixtyFourBitRecordSize) {
  Register(kClass, "1", u"\\\\.\\U");
  HDEVINFO list = SetupDiGetClassDevsW(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &kClass, 0, &data));
  // 64 bytes, well above the 16 this path needs, so only the size field can decide the outcome.
  std::uint64_t storage[8]{};
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage);
  // 4 is the size field alone, 6 adds one character without padding, and 8 is the padded record,
  // the only one accepted.
  for (DWORD size : {4u, 6u, 8u}) {
    detail->cbSize = size;
    EXPECT_EQ(SetupDiGetDeviceInterfaceDetailW(list, &data, detail, sizeof storage, nullptr, nullptr), size == 8)
        << size;
  }
  SetupDiDestroyDeviceInfoList(list);
  // The first call removed the handle, so the second finds no list behind it.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
