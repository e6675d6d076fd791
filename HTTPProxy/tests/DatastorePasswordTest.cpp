/*
 * Checks how the datastore password is chosen from the registry: a usable text setting wins, and
 * the other cases tried give the built-in default. Some tests change the value and ask again, so
 * they also need the setting to be looked up anew rather than kept from the first call.
 */
#include <gtest/gtest.h>

#include <string>

#include "HTTPProxy/DatastorePassword.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/Registry.h"
#include "platform/win32/Errors.h"

namespace HTTPProxy {
namespace {

// Each test has a system root, and so a registry, of its own.
class DatastorePasswordTest : public ::testing::Test {
 protected:
  static void WriteSetting(DWORD type, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDatastorePasswordKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The stored size counts the terminator: an 8-character text takes 9 units, 18 bytes.
    const std::u16string terminated = text + u'\0';
    ASSERT_EQ(RegSetValueExW(key, kDatastorePasswordValue, 0, type, reinterpret_cast<const BYTE*>(terminated.data()),
                             static_cast<DWORD>(terminated.size() * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  platform::ScopedTestRoot root_;
};

TEST_F(DatastorePasswordTest, DefaultsWhenNotSet) { EXPECT_EQ(DatastorePassword(), "harbor2719"); }

TEST_F(DatastorePasswordTest, SettingReplacesTheDefault) {
  WriteSetting(REG_SZ, u"quay5130");
  EXPECT_EQ(DatastorePassword(), "quay5130");
  // A non-ASCII letter shows the conversion from UTF-16 to UTF-8: U+00E4 becomes the bytes C3 A4.
  WriteSetting(REG_SZ, u"K\u00e4se");
  EXPECT_EQ(DatastorePassword(), "K\xC3\xA4se");
}

TEST_F(DatastorePasswordTest, EmptyOrMistypedSettingKeepsTheDefault) {
  WriteSetting(REG_SZ, u"");
  EXPECT_EQ(DatastorePassword(), "harbor2719");
  WriteSetting(REG_BINARY, u"quay5130");
  EXPECT_EQ(DatastorePassword(), "harbor2719");
  // The type is right again here, so only the length, 2001 units with the terminator, can cause
  // the fallback.
  WriteSetting(REG_SZ, std::u16string(2000, u'x'));
  EXPECT_EQ(DatastorePassword(), "harbor2719");
}

}  // namespace
}  // namespace HTTPProxy
