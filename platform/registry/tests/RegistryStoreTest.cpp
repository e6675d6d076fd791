/*
 * Tests the store through its public calls: names, failures, deletion, damaged files, writers in
 * several processes, and watches. Everything runs on the store file below the test root, so a
 * forked child or a line appended by hand acts on the same data as store_. The watch test gets its
 * results from the watcher's thread through Fired, which collects the names under a mutex and lets
 * the test wait for a given number.
 */
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryWatcher.h"
#include "platform/debug/tests/ScopedTestRoot.h"

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace platform::registry {
namespace {

RegistryValue Dword(std::uint32_t v) {
  RegistryValue value{kTypeDword, std::vector<std::byte>(4)};
  // Stored in the machine's own byte order.
  std::memcpy(value.data.data(), &v, 4);
  return value;
}

class Store : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
  RegistryStore store_;
};

TEST_F(Store, KeysAndValuesKeepTheirCaseAndCompareWithoutIt) {
  bool created = false;
  ASSERT_TRUE(store_.CreateKey("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum", &created));
  EXPECT_TRUE(created);
  // created still holds true from the first call, so the store itself has to set it to false.
  ASSERT_TRUE(store_.CreateKey("hkey_local_machine\\system\\currentcontrolset\\enum", &created));
  EXPECT_FALSE(created);
  EXPECT_TRUE(store_.KeyExists("HKEY_LOCAL_MACHINE\\System"));
  EXPECT_TRUE(store_.SetValue("HKEY_LOCAL_MACHINE\\SYSTEM", "kEnableLog", Dword(1)));
  EXPECT_TRUE(store_.SetValue("HKEY_LOCAL_MACHINE\\SYSTEM", "KENABLELOG", Dword(2)));
  EXPECT_EQ(store_.GetValue("HKEY_LOCAL_MACHINE\\system", "kenablelog"), Dword(2));
  // The second write replaced the value and kept the first spelling, hence one name.
  EXPECT_EQ(store_.ValueNames("HKEY_LOCAL_MACHINE\\SYSTEM"), std::vector<std::string>{"kEnableLog"});
  EXPECT_EQ(store_.SubkeyNames("HKEY_LOCAL_MACHINE"), std::vector<std::string>{"SYSTEM"});
}

struct FailureCase {
  const char* name;
  bool result;
};

TEST_F(Store, MissingKeysAndBadRequestsFail) {
  ASSERT_TRUE(store_.CreateKey("HKEY_CURRENT_USER\\Software"));
  // One byte over the limit, the smallest size that must be refused.
  RegistryValue huge{kTypeBinary, std::vector<std::byte>(kMaxValueData + 1)};
  // The calls run in list order while the array is built. Reads are reduced to has_value(), so
  // false means failure in every row.
  const FailureCase cases[] = {
      {"set on a missing key", store_.SetValue("HKEY_CURRENT_USER\\Missing", "v", Dword(1))},
      {"value too large", store_.SetValue("HKEY_CURRENT_USER\\Software", "v", huge)},
      {"empty path", store_.CreateKey("")},
      {"delete missing value", store_.DeleteValue("HKEY_CURRENT_USER\\Software", "none")},
      {"delete missing key", store_.DeleteKey("HKEY_CURRENT_USER\\Missing")},
      {"read missing value", store_.GetValue("HKEY_CURRENT_USER\\Software", "none").has_value()},
      {"list missing key", store_.SubkeyNames("HKEY_CURRENT_USER\\Missing").has_value()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.result) << c.name;
  }
}

TEST_F(Store, DeletingAKeyRemovesItsSubtree) {
  ASSERT_TRUE(store_.CreateKey("HKEY_LOCAL_MACHINE\\A\\B\\C"));
  // The empty string is a valid value name.
  ASSERT_TRUE(store_.SetValue("HKEY_LOCAL_MACHINE\\A\\B\\C", "", Dword(3)));
  EXPECT_TRUE(store_.DeleteKey("HKEY_LOCAL_MACHINE\\A\\B"));
  EXPECT_FALSE(store_.KeyExists("HKEY_LOCAL_MACHINE\\A\\B\\C"));
  EXPECT_TRUE(store_.KeyExists("HKEY_LOCAL_MACHINE\\A"));
}

TEST_F(Store, DamagedLinesAreSkipped) {
  ASSERT_TRUE(store_.CreateKey("HKEY_LOCAL_MACHINE\\Good"));
  {
    // The stream lives in its own block, so it is flushed and closed before the store reads the
    // file.
    std::ofstream out(store_.StoreFile(), std::ios::app);
    // In turn: a path without its dash, data with an odd digit count, a line without a path, and a
    // V with no fields. The second line's path is good, so just its value is dropped.
    out << "K zz\nV -41 -42 4 -0\nnonsense\nV\n";
  }
  EXPECT_TRUE(store_.KeyExists("HKEY_LOCAL_MACHINE\\Good"));
  EXPECT_TRUE(store_.SetValue("HKEY_LOCAL_MACHINE\\Good", "after", Dword(1)));
}

// Each value name carries its writer, such as "2-7", so no writer overwrites another's. An update
// lost between two processes therefore shows as fewer than 4 * 25 = 100 names.
TEST_F(Store, ConcurrentWritersInSeveralProcessesLoseNothing) {
  ASSERT_TRUE(store_.CreateKey("HKEY_LOCAL_MACHINE\\Shared"));
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 25;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t child = fork();
    if (child == 0) {
      // Each child opens its own store rather than using the one inherited from the parent.
      RegistryStore store;
      bool ok = true;
      for (int i = 0; i < kValuesEach; ++i) {
        ok = ok && store.SetValue("HKEY_LOCAL_MACHINE\\Shared", std::to_string(writer) + "-" + std::to_string(i),
                                  Dword(static_cast<std::uint32_t>(i)));
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  // All writers must have ended before the names are counted.
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(store_.ValueNames("HKEY_LOCAL_MACHINE\\Shared")->size(), std::size_t{kWriters * kValuesEach});
}

// Records which watches fired.
struct Fired {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  // The callback keeps a pointer to this object, which must outlive any watch that can still fire.
  std::function<void()> Callback(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex);
      names.push_back(name);
      changed.notify_all();
    };
  }
  // Returns everything recorded so far, not just `count` names, so an unexpected extra call fails
  // the caller's comparison.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return names.size() >= count; });
    return names;
  }
};

TEST_F(Store, WatchesFireOnceForChangesInTheirScopeOnly) {
  for (const char* key : {"HKEY_LOCAL_MACHINE\\Enum\\USB", "HKEY_LOCAL_MACHINE\\Other"}) {
    ASSERT_TRUE(store_.CreateKey(key));
  }
  Fired fired;
  ASSERT_NE(WatchKey(store_, "HKEY_LOCAL_MACHINE\\Enum", true, fired.Callback("enum subtree")), 0u);
  ASSERT_NE(WatchKey(store_, "HKEY_LOCAL_MACHINE\\Enum", false, fired.Callback("enum only")), 0u);
  ASSERT_NE(WatchKey(store_, "HKEY_LOCAL_MACHINE\\Other", true, fired.Callback("other")), 0u);
  EXPECT_EQ(WatchKey(store_, "HKEY_LOCAL_MACHINE\\Missing", true, fired.Callback("missing")), 0u);

  // The value belongs to USB, so the watch on Enum alone sees no difference and stays armed.
  ASSERT_TRUE(store_.SetValue("HKEY_LOCAL_MACHINE\\Enum\\USB", "Device", Dword(1)));  // deep change
  EXPECT_EQ(fired.WaitFor(1), std::vector<std::string>{"enum subtree"});
  ASSERT_TRUE(store_.CreateKey("HKEY_LOCAL_MACHINE\\Enum\\PCI"));  // new subkey of Enum itself
  EXPECT_EQ(fired.WaitFor(2), (std::vector<std::string>{"enum subtree", "enum only"}));
  ASSERT_TRUE(store_.SetValue("HKEY_LOCAL_MACHINE\\Enum\\PCI", "Again", Dword(1)));  // subtree watch is spent
  // Serves as the end mark: a second call of the spent subtree watch would be listed before
  // "other", because watches are compared in the order they were armed.
  ASSERT_TRUE(store_.SetValue("HKEY_LOCAL_MACHINE\\Other", "x", Dword(1)));
  EXPECT_EQ(fired.WaitFor(3), (std::vector<std::string>{"enum subtree", "enum only", "other"}));
}

}  // namespace
}  // namespace platform::registry
