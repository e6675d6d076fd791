/*
 * Drives the Win32-style registry calls and the watcher against a store in a test root. Some tests
 * prepare or change keys through RegistryStore and observe the result through the API, which shows
 * that both work on the same data. The notification test makes its change in a forked process, and
 * the last test listens to the store's folder to prove that an idle watch causes no file access.
 */
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryWatcher.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/win32/Windows.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The test framework builds a new fixture for each test, so root_ is set up before a test body
// runs and is gone after it.
class RegistryApi : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
};

TEST_F(RegistryApi, CreateSetQueryEnumerateAndDelete) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  DWORD value = 24;
  ASSERT_EQ(RegSetValueExW(key, u"StereoKSStreamCount", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
            ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  // Without a data buffer the call reports only the type and the size.
  EXPECT_EQ(RegQueryValueExW(key, u"StereoKSStreamCount", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  BYTE small[2];
  // The size goes both ways: in, the 2 bytes the buffer has; out, the 4 bytes the value needs,
  // even though the call fails.
  size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(key, u"StereoKSStreamCount", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  DWORD read = 0;
  size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"stereoksstreamcount", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(read, 24u);

  HKEY child = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, u"USB", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
  WCHAR name[8];
  // Counted in characters, not bytes: 8 has room for "USB" and its zero, while the 2 tried below
  // does not.
  DWORD length = 8;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"USB");
  length = 2;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = 8;
  // USB is the only subkey, at index 0, so index 1 is already past the end.
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(RegDeleteValueW(key, u"StereoKSStreamCount"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"StereoKSStreamCount", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  HKEY reopened = nullptr;
  // Both handles are closed by now, so this also shows that keys outlive them, besides the lookup
  // ignoring case.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"system\\currentcontrolset\\enum\\usb", 0, KEY_READ, &reopened),
            ERROR_SUCCESS);
  RegCloseKey(reopened);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Missing", 0, KEY_READ, &reopened), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, TheClassesRootIsTheMachinesClassesKeyWhateverTheCaseOfItsNames) {
  platform::registry::RegistryStore store;
  // Created under the machine's hive and opened below through HKEY_CLASSES_ROOT, so the open
  // succeeds only if that root leads to SOFTWARE\Classes.
  ASSERT_TRUE(store.CreateKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{ABCDEF01-0000-0000-0000-000000000001}"));
  HKEY classes = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid", 0, KEY_READ, &classes), ERROR_SUCCESS);
  WCHAR name[64];
  DWORD length = 64;
  ASSERT_EQ(RegEnumKeyExW(classes, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"{ABCDEF01-0000-0000-0000-000000000001}");
  HKEY entry = nullptr;
  EXPECT_EQ(RegOpenKeyExW(classes, u"{abcdef01-0000-0000-0000-000000000001}", 0, KEY_READ, &entry), ERROR_SUCCESS);
  RegCloseKey(entry);
  RegCloseKey(classes);
  // A predefined root can be closed without error, unlike the handle closed twice in the test
  // before.
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_F(RegistryApi, NotificationSignalsTheEventWhenAnotherProcessChangesTheSubtree) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum", 0, nullptr, 0, KEY_NOTIFY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // An auto-reset event: each successful wait clears it, so the second wait below needs a signal
  // of its own and can't pass on the first one.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE),
            ERROR_SUCCESS);
  // A wait of zero only polls, and shows that arming alone does not signal.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  pid_t child = fork();
  if (child == 0) {
    platform::registry::RegistryStore store;
    // _exit skips the exit handlers and static destructors inherited from the parent, whose other
    // threads do not exist in the child.
    _exit(store.CreateKey("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234") ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);

  // Re-armed, then closing the key completes the notification.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, event, TRUE), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, event, TRUE), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

// Reading the store to compare a watched key touches files beside it; the
// watcher must not take that for a change, or it wakes itself for ever.
TEST_F(RegistryApi, AnArmedWatchLeavesTheStoreAloneWhileNothingChanges) {
  platform::registry::RegistryStore store;
  ASSERT_TRUE(store.CreateKey("HKEY_LOCAL_MACHINE\\SYSTEM\\Watched"));
  bool fired = false;
  const auto id = platform::registry::WatchKey(store, "HKEY_LOCAL_MACHINE\\SYSTEM\\Watched", true,
                                               [&] { fired = true; });
  ASSERT_NE(id, 0u);
  // A change elsewhere makes the watcher look once; the silence is watched from then on.
  const std::uint64_t looks = platform::registry::StoreLooks();
  // The count was read before this write, so waiting for looks + 1 can't miss the look it causes.
  ASSERT_TRUE(store.CreateKey("HKEY_LOCAL_MACHINE\\SYSTEM\\Other"));
  ASSERT_TRUE(platform::registry::WaitForStoreLooks(looks + 1, std::chrono::seconds(30)));

  const int listener = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(listener, 0);
  // IN_OPEN reports mere reads too. The listener starts after the awaited look, so the events it
  // gets come from later accesses.
  ASSERT_GE(inotify_add_watch(listener, store.StoreFile().parent_path().c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
  pollfd ready{listener, POLLIN, 0};
  // poll returns 0 when 300 ms pass without an event.
  EXPECT_EQ(poll(&ready, 1, 300), 0) << "the registry folder is still being read with nothing changing";
  close(listener);
  platform::registry::CancelWatch(id);
  // Other is a sibling of Watched, so its creation caused a look but no call.
  EXPECT_FALSE(fired);
}

}  // namespace
