// The registration's attempts on its work loop, with time on a test clock:
// while the daemon is missing it tries again backing off from 100 ms to 5 s
// with the latest TXT record, and a daemon that drops the registration makes
// it start over.

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <cstdint>
#include <functional>
#include <future>

#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "HTTP/CppWorkItem.h"
#include "HTTPServer/Util/ZeroConf.h"
#include "HTTPServer/Util/tests/FakeDnsSd.h"
#include "platform/base/FileDescriptor.h"
#include "platform/clock/TestClock.h"

namespace {

using zeroconf_testing::FakeCalls;
using zeroconf_testing::ScopedFakeLibrary;

const TxtItems kFirstTxt = {{"uid_list", "ab12"}};
const TxtItems kLatestTxt = {{"uid_list", "ab12:cd34"}};

// Runs the registration on a real work loop thread while the test thread moves the clock. The
// registration belongs to that loop's thread, so creating, using and destroying it all go through
// OnLoop.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the registration exists, so the first reference it gets already reports a
    // descriptor that can be watched.
    fake->socket = socket.Get();
    loopThread.Start();
    OnLoop([this] { registration = std::make_unique<ZeroConfRegistration>(loopThread.Loop(), FakeCalls()); });
  }
  void TearDown() override {
    // Destroyed on its own loop, and before the loop stops, since afterwards nothing would run the
    // item.
    OnLoop([this] { registration.reset(); });
    loopThread.Stop();
  }

  // Blocks until the function has run, which keeps the captured locals and the item alive long
  // enough. Call it from the test thread only: on the loop's thread it would wait for itself.
  void OnLoop(std::function<void()> function) {
    std::promise<void> done;
    CppWorkItem item(loopThread.WaitForLoop(), [&] {
      function();
      done.set_value();
      return true;
    });
    item.Trigger();
    done.get_future().wait();
  }
  std::size_t Attempts() {
    std::lock_guard<std::mutex> lock(fake->mutex);
    return fake->registrations.size();
  }
  // Moves the clock to the next attempt once the loop waits for it.
  void AdvanceToNextAttempt(std::int64_t milliseconds) {
    // The loop must already be waiting on the clock; moving the time earlier would shift the start
    // of its wait and the count below would not hold.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    const std::size_t before = Attempts();
    // Stops one millisecond short: for a wait of 100 the clock moves 99, no attempt may appear,
    // and the last 1 brings it.
    clock.AdvanceMilliseconds(milliseconds - 1);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(before, Attempts()) << "no attempt before " << milliseconds << " ms";
    clock.AdvanceMilliseconds(1);
    fake->WaitFor([&] { return fake->registrations.size() == before + 1; });
  }

  ScopedFakeLibrary fake;
  // An eventfd plays the daemon's connection: writing to it makes it readable, as an arriving
  // reply would.
  platform::FileDescriptor socket{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  platform::TestClock clock;
  // Declared before the loop thread, so the test clock is in place when the thread is created and
  // is removed only after the thread is gone.
  platform::ScopedProcessClock useTestClock{clock};
  WorkLoopThread loopThread;
  std::unique_ptr<ZeroConfRegistration> registration;
};

TEST_F(RegistrationTest, WaitsForTheDaemonBackingOffAndRegistersTheLatestRecord) {
  // Register makes the first attempt at once and uses up one refusal. The nine waits below bring
  // attempts two to ten, of which the tenth succeeds.
  fake->registrationsRefused = 9;
  OnLoop([this] { registration->Register("Tessaro HTTP Host: x", "_http._tcp", 1280, kFirstTxt); });
  OnLoop([this] { registration->UpdateTxtRecord(kLatestTxt); });
  // The wait doubles from 100 to 3200; the next doubling would be 6400, so it is held at 5000.
  for (std::int64_t wait : {100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000}) {
    AdvanceToNextAttempt(wait);
  }
  std::lock_guard<std::mutex> lock(fake->mutex);
  ASSERT_EQ(10u, fake->registrations.size());
  const zeroconf_testing::Registered& last = fake->registrations.back();
  EXPECT_NE(nullptr, last.ref);
  EXPECT_EQ(kLatestTxt, last.txt);
  EXPECT_EQ(1280, last.port);
  EXPECT_EQ("_http._tcp", last.type);
  EXPECT_TRUE(fake->updates.empty()) << "nothing to update before the daemon holds it";
}

TEST_F(RegistrationTest, StartsOverWhenTheDaemonDropsIt) {
  OnLoop([this] { registration->Register("Tessaro HTTP Host: y", "_http._tcp", 1280, kFirstTxt); });
  ASSERT_EQ(1u, Attempts());
  const DNSServiceRef first = fake->registrations.back().ref;
  // The error that processing will report once the socket becomes readable, as when the daemon
  // goes away.
  fake->processAnswer = kDNSServiceErr_Unknown;
  fake->registrationsRefused = 1;
  const std::uint64_t one = 1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof(one)), write(socket.Get(), &one, sizeof(one)));
  // Freeing the first reference shows that the loss was noticed. The search is written out here
  // because WaitFor already holds the mutex.
  fake->WaitFor([&] {
    for (DNSServiceRef gone : fake->deallocated) {
      if (gone == first) return true;
    }
    return false;
  });
  // The next reference reports the same socket, so the error is cleared before a new registration
  // can be served.
  fake->processAnswer = kDNSServiceErr_NoError;
  // The one refusal falls on this attempt, so the following one comes after 200 ms and succeeds.
  AdvanceToNextAttempt(100);
  AdvanceToNextAttempt(200);
  OnLoop([this] { EXPECT_TRUE(registration->IsRegistered()); });
  OnLoop([this] { registration->UpdateTxtRecord(kLatestTxt); });
  std::lock_guard<std::mutex> lock(fake->mutex);
  ASSERT_EQ(1u, fake->updates.size());
  EXPECT_EQ(kLatestTxt, fake->updates.back());
}

TEST_F(RegistrationTest, UnregisterWithdrawsAndStopsTrying) {
  fake->registrationsRefused = 1;
  OnLoop([this] { registration->Register("Tessaro HTTP Host: z", "_http._tcp", 1280, kFirstTxt); });
  AdvanceToNextAttempt(100);
  const DNSServiceRef held = fake->registrations.back().ref;
  OnLoop([this] { registration->Unregister(); });
  EXPECT_TRUE(fake->WasDeallocated(held));
  // Twice the longest wait of 5 s, so a retry left pending would be due by now.
  clock.AdvanceMilliseconds(10000);
  // An empty trip through the loop gives such a retry the chance to run before the attempts are
  // counted: one refused, one accepted.
  OnLoop([] {});
  EXPECT_EQ(2u, Attempts());
}

TEST_F(RegistrationTest, LeavesOutTxtItemsTooLongToCarryWhole) {
  // A TXT string has one length byte, so key, equals sign and value may take 255 bytes together.
  // Here they take 8 + 1 + 247 = 256, one too many, and the item is dropped whole while its
  // neighbours keep their order.
  const std::string value(247, 'u');
  OnLoop([&] { registration->Register("n", "_http._tcp", 80, {{"k", "v"}, {"uid_list", value}, {"x", "y"}}); });
  std::lock_guard<std::mutex> lock(fake->mutex);
  const TxtItems expected = {{"k", "v"}, {"x", "y"}};
  EXPECT_EQ(expected, fake->registrations.back().txt);
}

}  // namespace
