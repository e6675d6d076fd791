/*
 * Checks what ends a wait on a HeadWatch: a nudge, bytes on a watched socket, or a release. The
 * fixture watches one end of a socket pair under the address of `owner`, and a test writes to the
 * other end to make it readable. Waits run on a second thread, so one that does not end becomes an
 * empty result instead of a hang.
 */
#include "platform/httpapi/HeadWatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>

#include "platform/base/FileDescriptor.h"

namespace {

using platform::httpapi::HeadWatch;

class HeadWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    served = platform::FileDescriptor(ends[0]);
    client = platform::FileDescriptor(ends[1]);
    ASSERT_TRUE(watch.IsOpen());
    ASSERT_TRUE(watch.Watch(served.Get(), &owner));
  }
  void TearDown() override { watch.Release(); }

  // The wait's result, or nothing when it still waits after a while (it is then released).
  std::optional<size_t> WaitBriefly() {
    auto waited = std::async(std::launch::async, [this] { return watch.Wait(ready, std::size(ready)); });
    if (waited.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return waited.get();
    // The future of std::async joins its thread when destroyed, so the wait has to be ended before
    // this returns.
    watch.Release();
    waited.get();
    return std::nullopt;
  }
  void ClientSends() { ASSERT_EQ(::write(client.Get(), "G", 1), 1); }

  HeadWatch watch;
  platform::FileDescriptor served;
  platform::FileDescriptor client;
  int owner = 0;
  void* ready[4] = {};
};

TEST_F(HeadWatchTest, ANudgeEndsOneWaitAndTheNextReportsTheSocket) {
  watch.Nudge();
  // The second nudge must not end a second wait: the next one has to report the client's byte.
  watch.Nudge();
  EXPECT_EQ(WaitBriefly(), std::optional<size_t>(0));
  ClientSends();
  EXPECT_EQ(WaitBriefly(), std::optional<size_t>(1)) << "nudges before a wait end it alone";
  EXPECT_EQ(ready[0], &owner);
}

TEST_F(HeadWatchTest, ALookWithoutWaitingLeavesTheNudgeForTheWait) {
  watch.Nudge();
  EXPECT_EQ(watch.Poll(ready, std::size(ready)), 0u);
  EXPECT_EQ(WaitBriefly(), std::optional<size_t>(0)) << "the nudge was lost to the look";
}

TEST_F(HeadWatchTest, AReleaseEndsEveryWait) {
  watch.Release();
  EXPECT_EQ(WaitBriefly(), std::optional<size_t>(0));
  EXPECT_EQ(WaitBriefly(), std::optional<size_t>(0));
}

}  // namespace
