#include "DriverCommon/Client/RegistryKeyListener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "DriverCommon/WorkLoop/tests/WorkLoopTesting.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"

namespace {

constexpr char kWatched[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ListenerTest";

// Counts the changes it is told of and hands each count to `reaction`, as a
// program's listener reacts on the listener's thread.
class CountingListener : public RegistryKeyListener {
 public:
  explicit CountingListener(std::function<void(int)> reaction)
      : RegistryKeyListener(u"SOFTWARE\\ListenerTest"), reaction_(std::move(reaction)) {
    StartListening();
  }
  ~CountingListener() override { StopListening(); }

  void KeyChanged() override {
    int count;
    {
      std::lock_guard lock(mutex_);
      count = ++count_;
    }
    changed_.notify_all();
    reaction_(count);
  }
  bool WaitForChanges(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, workloop_testing::kPatience, [&] { return count_ >= count; });
  }

 private:
  std::function<void(int)> reaction_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

void CreateKey(const std::string& path) { platform::registry::RegistryStore().CreateKey(path); }
std::string Below(const std::string& name) { return std::string(kWatched) + "\\" + name; }

TEST(RegistryKeyListenerTest, AChangeMadeAsSoonAsItListensIsTold) {
  platform::ScopedTestRoot root;
  CreateKey(kWatched);
  CountingListener listener([](int) {});
  CreateKey(Below("A"));
  EXPECT_TRUE(listener.WaitForChanges(1));
}

// A scan that a change starts may run, and the registry change again, before
// the listener's thread has gone round to wait once more.
TEST(RegistryKeyListenerTest, AChangeMadeWhileTheListenerReactsIsTold) {
  platform::ScopedTestRoot root;
  CreateKey(kWatched);
  CountingListener listener([](int count) {
    if (count == 1) CreateKey(Below("B"));
  });
  CreateKey(Below("A"));
  EXPECT_TRUE(listener.WaitForChanges(2));
}

}  // namespace
