/*
 * Runs a UserServiceHost against FakeControlDevice and checks what its reader threads deliver. A
 * test posts messages on the device side, the host's reader passes them to the hooks of
 * RecordingHost, and the test waits on the recorded lists before it compares. The lists only grow,
 * so each wait names the total expected since the host was made. These waits have no time limit: a
 * message that never comes shows as a hang, not as a failed comparison.
 */
#include "DriverCommon/Client/UserServiceHost.h"

#include "DriverCommon/Client/tests/FakeControlDevice.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"

#include <gtest/gtest.h>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using driver_common_testing::FakeControlDevice;

constexpr const char* kClassName = "com_quvo_driver_tessaro_device";

// Records what reaches the hooks, so tests can wait for the reader thread.
class RecordingHost : public UserServiceHost {
 public:
  RecordingHost() : UserServiceHost(u"TessaroServiceHost") {}
  // Readers call the overridden hooks and use the mutex below, so they have to be detached before
  // this class's members are destroyed.
  ~RecordingHost() override { DetachReaders(); }

  void MessageReceived(std::uint32_t type, std::uint32_t, const std::uint8_t* payload) override {
    std::uint32_t first;
    std::memcpy(&first, payload, 4);
    std::unique_lock lock(mutex_);
    // Recorded before the block and the throw, so a message whose receiver fails still counts in
    // WaitForMessages.
    messages_.push_back({type, first});
    changed_.notify_all();
    if (blockNext_) {
      blocked_ = true;
      changed_.notify_all();
      // The wait gives up the mutex, which lets the test thread enter WaitUntilBlocked and Unblock
      // while the reader is held inside the hook.
      changed_.wait(lock, [&] { return !blockNext_; });
    }
    if (throwOn_ && *throwOn_ == first) {
      throw std::runtime_error("receiver failed");
    }
  }
  void ServiceCountChanged(std::uint32_t count) override {
    std::lock_guard lock(mutex_);
    counts_.push_back(count);
    changed_.notify_all();
  }

  // Returns a copy of the whole list and removes nothing, so a later call sees the earlier
  // messages again.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> WaitForMessages(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::vector<std::uint32_t> WaitForCounts(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return counts_.size() >= count; });
    return counts_;
  }
  // To be called before the first post, as the reader looks at this value for each message.
  void ThrowOn(std::uint32_t first) { throwOn_ = first; }
  void BlockNext() {
    std::lock_guard lock(mutex_);
    blockNext_ = true;
  }
  void WaitUntilBlocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return blocked_; });
  }
  void Unblock() {
    std::lock_guard lock(mutex_);
    blockNext_ = false;
    changed_.notify_all();
  }
  void ShortenStopTimeout() { threadStopTimeout_ = 10; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> messages_;
  std::vector<std::uint32_t> counts_;
  std::optional<std::uint32_t> throwOn_;
  bool blockNext_ = false;
  bool blocked_ = false;
};

struct ClientEvents {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> received;
  static void Callback(void* client, std::uint32_t event, std::uint32_t value) {
    static_cast<ClientEvents*>(client)->received.emplace_back(event, value);
  }
};

class Channel : public ::testing::Test {
 protected:
  // Built before the test body and destroyed after it, so it outlives the device and the host that
  // the body creates.
  platform::ScopedTestRoot root_;
};

TEST_F(Channel, WithoutTheDeviceEverythingFailsCleanly) {
  // No device is created in this test, so there is no listener for the host to reach.
  RecordingHost host;
  EXPECT_FALSE(host.Open());
  EXPECT_TRUE(host.MatchServices(kClassName).empty());
  std::uint32_t connection = 0;
  EXPECT_FALSE(host.OpenService(2, 0x4B45524E, nullptr, nullptr, &connection));
  EXPECT_FALSE(host.CloseService(1001));
  EXPECT_EQ(host.CallMethod(1001, 0, nullptr, 0, nullptr, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(host.DevicePath(), u"\\\\.\\TessaroServiceHost");
}

TEST_F(Channel, ServicesAreCountedListedAndOpened) {
  FakeControlDevice device;
  RecordingHost host;
  ASSERT_TRUE(host.Open());
  EXPECT_EQ(device.RegisteredRings(), 1);

  device.AddService(2, kClassName);
  device.AddService(3, "another_class");
  device.AddService(4, kClassName);
  // Counts cover every class, hence 1, 2, 3, while the match below leaves out service 3 because
  // its class name differs.
  EXPECT_EQ(host.WaitForCounts(3), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(host.MatchServices(kClassName), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_TRUE(host.MatchServices("none").empty());

  ClientEvents events;
  std::uint32_t connection = 0;
  ASSERT_TRUE(host.OpenService(2, 0x4B45524E, &events, &ClientEvents::Callback, &connection));
  EXPECT_EQ(connection, 1001u);
  // The device knows no service 99 and answers with an error, which must come out as false.
  EXPECT_FALSE(host.OpenService(99, 0x4B45524E, &events, &ClientEvents::Callback, &connection));
  // The payload is connection, event, value; the connection number selects the client whose
  // callback runs.
  device.Post(kUserClientMessage, {1001, kEnginePropertiesChanged, 0});
  device.Post(kUserClientMessage, {4242, kChannelNamesChanged, 0});  // unknown handle: dropped
  // Five is three service-added messages plus the two posted here. Waiting for them makes sure
  // that both were read before the connection is closed.
  host.WaitForMessages(5);
  EXPECT_TRUE(host.CloseService(1001));
  device.Post(kUserClientMessage, {1001, kAdapterStopping, 0});  // closed in the meantime: dropped
  // The sixth message still reaches the general hook; only the closed client's callback must not
  // see it.
  host.WaitForMessages(6);
  EXPECT_EQ(events.received, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kEnginePropertiesChanged, 0}}));
}

TEST_F(Channel, RingAddedWhileOpenIsRegisteredAtOnceAndReadToo) {
  FakeControlDevice device;
  RecordingHost host;
  ASSERT_TRUE(host.Open());
  // Eight slots of 64 bytes. The device maps this ring separately, so one added service is
  // reported through both rings, each time with count 1.
  host.AddMessageRing(kNotificationRingKind, kMessageSize, 8);
  EXPECT_EQ(device.RegisteredRings(), 2);
  device.AddService(2, kClassName);
  EXPECT_EQ(host.WaitForCounts(2), (std::vector<std::uint32_t>{1, 1})) << "each ring hears the change";
}

TEST_F(Channel, RingWrapsAndBurstsArriveInOrder) {
  FakeControlDevice device;
  RecordingHost host;
  ASSERT_TRUE(host.Open());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
  // Message 63 fills the last slot and sets the offset back to 0, message 64 reuses slot 0, and
  // message 69 ends in slot 5. Waiting after each post keeps the writer from overtaking the
  // reader.
  for (std::uint32_t i = 0; i < 70; ++i) {  // one by one, past the end of the 64-slot ring
    device.Post(7, {i});
    expected.emplace_back(7, i);
    host.WaitForMessages(expected.size());
  }
  for (std::uint32_t i = 0; i < 20; ++i) {  // a burst seen with one signal
    // These go into slots 6 to 25 with the event unset, so one wake-up has to drain all twenty and
    // not just one.
    device.Post(8, {i}, false);
    expected.emplace_back(8, i);
  }
  device.Signal();
  EXPECT_EQ(host.WaitForMessages(expected.size()), expected);
}

TEST_F(Channel, ThrowingReceiverLosesOnlyThatMessage) {
  FakeControlDevice device;
  RecordingHost host;
  ASSERT_TRUE(host.Open());
  // Set before anything is posted, so the very first message makes the hook throw.
  host.ThrowOn(1);
  device.Post(7, {1});
  device.Post(7, {2});
  device.Post(7, {3});
  auto expected = std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 1}, {7, 2}, {7, 3}};
  EXPECT_EQ(host.WaitForMessages(3), expected);
  // A reader that had not moved past the failed message would deliver {7, 1} again, and the list
  // would no longer match.
  device.Post(7, {4});
  expected.emplace_back(7, 4);
  EXPECT_EQ(host.WaitForMessages(4), expected) << "the failed message is not delivered again";
}

struct RemovalCase {
  const char* name;
  bool clientOpen;
  int openFilesAfter;
};

TEST_F(Channel, LastServiceGoneClosesTheChannelOnlyWithoutClients) {
  const RemovalCase cases[] = {
      {"no client open", false, 0},
      {"a client still open", true, 1},
  };
  // Each case gets a fresh device and host; the host, declared second, is destroyed first and so
  // closes while the device still answers.
  for (const auto& c : cases) {
    FakeControlDevice device;
    RecordingHost host;
    ASSERT_TRUE(host.Open()) << c.name;
    device.AddService(2, kClassName);
    std::uint32_t connection = 0;
    ClientEvents events;
    if (c.clientOpen) {
      ASSERT_TRUE(host.OpenService(2, 0x494F494F, &events, &ClientEvents::Callback, &connection));
    }
    device.RemoveService(2);
    EXPECT_EQ(host.WaitForCounts(2), (std::vector<std::uint32_t>{1, 0})) << c.name;
    // Without a client this waits for the host's own close to reach the device. With one, the
    // count is already 1 and the call returns at once.
    device.WaitForOpenFiles(c.openFilesAfter);
    EXPECT_EQ(host.IsOpen(), c.clientOpen) << c.name;
  }
}

TEST_F(Channel, ReopenedChannelDeliversNothingTwice) {
  FakeControlDevice device;
  RecordingHost host;
  ASSERT_TRUE(host.Open());
  device.Post(7, {1});
  device.Post(7, {2});
  host.WaitForMessages(2);
  host.Close();
  // Cleanup on the device drops the old ring; waiting for it keeps the old and the new connection
  // from overlapping.
  device.WaitForOpenFiles(0);
  ASSERT_TRUE(host.Open());
  // Registering again has zeroed the write offset, so this message goes into slot 0. A read
  // position kept at 128 from the first two messages would no longer agree with it.
  device.Post(7, {3});
  auto expected = std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 1}, {7, 2}, {7, 3}};
  EXPECT_EQ(host.WaitForMessages(3), expected);
}

// A program may open the channel again where it is open (each listing of the
// interfaces does): it keeps its one connection and one reader per ring, so
// the close ends that reader at once.
TEST_F(Channel, OpeningAnOpenChannelKeepsItsConnectionAndReaders) {
  FakeControlDevice device;
  RecordingHost host;
  ASSERT_TRUE(host.Open());
  ASSERT_TRUE(host.Open());
  // One ring and one file show that the second Open neither connected nor registered again.
  EXPECT_EQ(device.RegisteredRings(), 1);
  EXPECT_EQ(device.OpenFiles(), 1);
  device.Post(7, {1});
  EXPECT_EQ(host.WaitForMessages(1), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 1}}));
  host.Close();
  device.WaitForOpenFiles(0);
}

TEST_F(Channel, ReaderThatOutlivesItsStopWaitNeverRunsOnFreedMemory) {
  FakeControlDevice device;
  auto host = std::make_unique<RecordingHost>();
  // Makes Close give up on the stuck reader soon instead of waiting the normal time.
  host->ShortenStopTimeout();
  ASSERT_TRUE(host->Open());
  // Must come before the post, or the reader could pass the hook without stopping.
  host->BlockNext();
  device.Post(7, {1});
  // Waits in the ring behind the blocked message. A reader that went on draining after the close
  // would deliver it and make the final size 2.
  device.Post(7, {2}, false);
  host->WaitUntilBlocked();
  host->Close();  // gives up waiting for the blocked reader
  EXPECT_FALSE(host->IsOpen());
  std::thread release([&] { host->Unblock(); });
  release.join();
  // The outlived reader delivers nothing after the close, and the host may go.
  auto delivered = host->WaitForMessages(1);
  // The host is destroyed right after the reader was let go, so that thread may still be on its
  // way out of the hook.
  host.reset();
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(Channel, ControlCodesAreTheDriversOwn) {
  // The codes are written out instead of computed, so a change to the formula or to a request
  // number fails here.
  const std::pair<std::uint32_t, std::uint32_t> codes[] = {
      {kRegisterMessageRing, 0x222007}, {kMatchServices, 0x22200B}, {kOpenService, 0x22200F},
      {kCloseService, 0x222013},        {kCallMethod, 0x222017},
  };
  for (const auto& [request, code] : codes) {
    EXPECT_EQ(ServiceHostControlCode(request), code) << request;
  }
}

}  // namespace
