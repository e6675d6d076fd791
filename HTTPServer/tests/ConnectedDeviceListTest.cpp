/*
 * Checks the connected device list at two levels: the processor called directly with time on a
 * test clock, and the whole application asked over loopback HTTP. The list has a version, sent as
 * ETag and starting at 1. A request whose If-None-Match equals it is held until the list changes,
 * time runs out or held requests are released; a differing version is answered at once. Tests of
 * held requests start them on other threads and wait until they are held before changing the list
 * or moving the clock, otherwise the change could come first.
 */
#include "HTTPServer/ConnectedDeviceListProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "HTTP/tests/BodyText.h"
#include "HTTPServer/tests/AppTesting.h"
#include "platform/clock/TestClock.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"

namespace {

using HTTP::testing::BodyText;

struct Answer {
  int status;
  HTTP::HeaderMap headers;
  std::string body;
};

// Polls without blocking. Get launches with std::launch::async, so the status is never deferred
// and anything but ready means the request is still running.
bool IsReady(std::future<Answer>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The processor on a loop thread, with time on a test clock.
class ConnectedDeviceListTest : public ::testing::Test {
 protected:
  // The loop has to run first, because the processor is built on the pointer that Loop() returns.
  void SetUp() override {
    loopThread.Start();
    processor = std::make_unique<ConnectedDeviceListProcessor>(loopThread.Loop(), heldLimit);
  }
  void TearDown() override {
    // The processor goes while its loop still runs, since it was given a pointer to that loop.
    processor.reset();
    loopThread.Stop();
  }

  // A request on a thread of its own, as a server thread would run it.
  std::future<Answer> Get(std::optional<std::string> ifNoneMatch = std::nullopt, std::string method = "GET") {
    HTTP::Request request;
    request.method = std::move(method);
    request.path = "/connected_devices";
    if (ifNoneMatch) {
      request.headers.emplace("If-None-Match", *ifNoneMatch);
    }
    // The request is copied into the thread, but the processor is reached through the fixture. The
    // future's destructor waits for the thread, so a test must end its held requests or it hangs
    // there.
    return std::async(std::launch::async, [this, request]() {
      HTTP::Response response = processor->Handle(request)->Finish();
      return Answer{response.status, response.headers, BodyText(response)};
    });
  }
  // Until the loop and `requests` held requests sleep on the clock.
  void WaitUntilHeld(std::size_t requests) { ASSERT_TRUE(clock.WaitForSleepers(requests + 1)); }

  platform::ScopedTestRoot root;
  // Members are destroyed in reverse order, so the loop thread goes before the test clock is
  // uninstalled, and the clock object goes last.
  platform::TestClock clock;
  platform::ScopedProcessClock useTestClock{clock};
  WorkLoopThread2 loopThread;
  static constexpr std::size_t kMaximumHeld = 2;
  std::shared_ptr<HTTP::HeldRequestLimit> heldLimit = std::make_shared<HTTP::HeldRequestLimit>(kMaximumHeld);
  std::unique_ptr<ConnectedDeviceListProcessor> processor;
};

TEST_F(ConnectedDeviceListTest, PastTheHeldLimitAWaitingRequestIsTurnedAwayAndAChangedOneAnswered) {
  auto first = Get("1");
  auto second = Get("1");
  WaitUntilHeld(kMaximumHeld);

  // Both places are taken and "1" is still the current version, so this third request would have
  // to wait and gets 503 instead.
  const Answer busy = Get("1").get();
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers.at("Retry-After"), "1");
  const Answer stale = Get("7").get();
  EXPECT_EQ(stale.status, 200) << "a request with an old version needs no place";
  EXPECT_EQ(stale.body, "[]");

  // The places come back when the held requests end.
  processor->SetDevices({"ab12"});
  // The change moved the version to 2, so a request naming "2" is held again below, which it could
  // not be if the two places were still taken.
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  auto again = Get("2");
  WaitUntilHeld(1);
  EXPECT_FALSE(IsReady(again));
  processor->SetDevices({});
  EXPECT_EQ(again.get().status, 200);
}

TEST_F(ConnectedDeviceListTest, AFirstRequestGetsTheEmptyListAtVersionOne) {
  const Answer answer = Get().get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "[]");
  EXPECT_EQ(answer.headers.at("ETag"), "1");
  EXPECT_EQ(answer.headers.at("Content-Type"), "application/json");
}

TEST_F(ConnectedDeviceListTest, ACurrentVersionIsHeldUntilTheListChanges) {
  auto held = Get("1");
  WaitUntilHeld(1);
  EXPECT_FALSE(IsReady(held));
  // Given out of order on purpose: the answer lists ab12 before cd34.
  processor->SetDevices({"cd34", "ab12"});
  const Answer answer = held.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"([{"url":"ab12/","uid":"ab12"},{"url":"cd34/","uid":"cd34"}])");
  EXPECT_EQ(answer.headers.at("ETag"), "2");
}

TEST_F(ConnectedDeviceListTest, NoChangeForTenSecondsAnswersNotModified) {
  auto held = Get("1");
  WaitUntilHeld(1);
  clock.AdvanceMilliseconds(9999);
  // Waits until the loop and the request sleep again after the advance, so the check below sees a
  // request still held at 9999 ms. One more millisecond makes the full 10000.
  WaitUntilHeld(1);
  EXPECT_FALSE(IsReady(held));
  clock.AdvanceMilliseconds(1);
  const Answer answer = held.get();
  EXPECT_EQ(answer.status, 304);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.headers.count("ETag"), 0u);
}

// The first SetDevices moves the version from 1 to 2, the second, with the same content, to 3.
TEST_F(ConnectedDeviceListTest, AnUnchangedListStillMovesTheVersionAndReleasesEveryone) {
  processor->SetDevices({"ab12"});
  auto first = Get("2");
  auto second = Get("2");
  WaitUntilHeld(2);
  processor->SetDevices({"ab12"});
  for (auto* held : {&first, &second}) {
    const Answer answer = held->get();
    EXPECT_EQ(answer.headers.at("ETag"), "3");
    EXPECT_EQ(answer.body, R"([{"url":"ab12/","uid":"ab12"}])");
  }
}

TEST_F(ConnectedDeviceListTest, ReleasedRequestsGetTheListAndNoneIsHeldAfterwards) {
  auto held = Get("1");
  WaitUntilHeld(1);
  processor->ReleaseHeldRequests();
  const Answer released = held.get();
  EXPECT_EQ(released.status, 200);
  // A release is not a change: the version stays 1, although the answer is a full 200 and not a
  // 304.
  EXPECT_EQ(released.headers.at("ETag"), "1");
  EXPECT_EQ(released.body, "[]");
  loopThread.Stop();  // no check runs any more: a held request would wait for good
  EXPECT_EQ(Get("1").get().status, 200);
}

TEST_F(ConnectedDeviceListTest, AnOldVersionIsAnsweredAtOnce) {
  processor->SetDevices({"ab12"});
  EXPECT_EQ(Get("1").get().headers.at("ETag"), "2");
}

TEST_F(ConnectedDeviceListTest, OtherMethodsAre405) {
  for (const char* method : {"POST", "OPTIONS", "HEAD"}) {
    const Answer answer = Get(std::nullopt, method).get();
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(answer.body, "Method Not Allowed") << method;
  }
}

TEST_F(ConnectedDeviceListTest, TakesOnlyItsExactPath) {
  HTTP::Request request;
  request.method = "GET";
  for (const char* path : {"/connected_devices/", "/Connected_devices", "/connected_devices.json"}) {
    request.path = path;
    EXPECT_FALSE(processor->CanHandle(request)) << path;
  }
  request.path = "/connected_devices";
  EXPECT_TRUE(processor->CanHandle(request));
}

TEST_F(ConnectedDeviceListTest, IdentifiersAreEscapedInBothMembers) {
  processor->SetDevices({std::string("a\"b\x01", 4)});
  EXPECT_EQ(Get().get().body, R"([{"url":"a\"b\u0001/","uid":"a\"b\u0001"}])");
}

// A version of nullopt means the text must be refused. The name becomes part of the test's name,
// so it has to be unique and made of letters and digits.
struct ETagCase {
  const char* name;
  std::string text;
  std::optional<std::uint64_t> version;
};

class ParseETagTest : public ::testing::TestWithParam<ETagCase> {};

TEST_P(ParseETagTest, ReadsOneWholeNumber) { EXPECT_EQ(ParseETag(GetParam().text), GetParam().version); }

// Spaces are accepted before the number but not after it, and signs, quotes and trailing letters
// make the whole text invalid.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseETagTest,
    ::testing::Values(ETagCase{"Number", "42", 42}, ETagCase{"LeadingSpaces", "  7", 7},
                      ETagCase{"Empty", "", std::nullopt}, ETagCase{"LoneMinus", "-", std::nullopt},
                      ETagCase{"Negative", "-3", std::nullopt}, ETagCase{"TrailingLetter", "5a", std::nullopt},
                      ETagCase{"TrailingSpace", "5 ", std::nullopt}, ETagCase{"Quoted", "\"5\"", std::nullopt}),
    [](const ::testing::TestParamInfo<ETagCase>& info) { return std::string(info.param.name); });

// The list as the application keeps it, seen over real HTTP.
class ConnectedDevicesAppTest : public ::testing::Test {
 protected:
  // Each extra header must bring its own line end, because the blank line that closes the head is
  // appended straight after. Without an answer the test fails but goes on with an empty response.
  platform::httpapi::testing::RawResponse Fetch(const std::string& extraHeaders = "") {
    auto answer = platform::httpapi::testing::Exchange(
        app.Port(), "GET /connected_devices HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(platform::httpapi::testing::RawResponse{});
  }
  // Gives 0 when no answer came, which matches no expected status.
  int Status(const std::string& path) {
    auto answer = platform::httpapi::testing::Exchange(
        app.Port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return answer ? answer->status : 0;
  }

  platform::ScopedTestRoot root;
  // Declared before the application, which keeps using them by reference until its destructor has
  // joined its thread.
  httpserver_testing::ScriptedDevices devices;
  httpserver_testing::InProcessClients clients;
  httpserver_testing::RunningApp app{{0, root.Path().string()}, devices, clients};
};

TEST_F(ConnectedDevicesAppTest, AHeldRequestIsReleasedWhenAnInterfaceAppears) {
  auto held = std::async(std::launch::async, [&] { return Fetch("If-None-Match: 1\r\n"); });
  ASSERT_TRUE(app.WaitForHeldListRequests(1)) << "the request is held";
  devices.Add({1, "ab12"});
  const auto answer = held.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.at("etag"), "2");
  EXPECT_EQ(answer.body, R"([{"url":"ab12/","uid":"ab12"}])");
}

TEST_F(ConnectedDevicesAppTest, AnInterfaceWhoseClientFailsToOpenIsNeverListed) {
  // Set before the interface is added, because the factory looks the identifier up when it creates
  // the client.
  clients.refused = {"bad0"};
  devices.Add({1, "bad0"});
  devices.Add({2, "ab12"});
  EXPECT_EQ(Fetch().body, R"([{"url":"ab12/","uid":"ab12"}])");
  EXPECT_EQ(Status("/bad0/x"), 404);
  devices.Remove({1, ""});
  EXPECT_EQ(Fetch().headers.at("etag"), "2");  // nothing changed
}

TEST_F(ConnectedDevicesAppTest, AnInterfaceAddedTwiceHasOneClient) {
  devices.Add({1, "ab12"});
  // The repeated add creates no second client and leaves the version at 2.
  devices.Add({1, "ab12"});
  EXPECT_EQ(clients.created, 1);
  EXPECT_EQ(Fetch().headers.at("etag"), "2");
}

TEST_F(ConnectedDevicesAppTest, AnInterfaceWithoutAnIdentifierIsNeitherListedNorServed) {
  devices.Add({1, ""});
  EXPECT_EQ(clients.created, 0);
  const auto answer = Fetch();
  EXPECT_EQ(answer.body, "[]");
  EXPECT_EQ(answer.headers.at("etag"), "1");
}

TEST_F(ConnectedDevicesAppTest, ARemovalWithoutAClientChangesNothing) {
  devices.Remove({9, ""});
  EXPECT_EQ(Fetch().headers.at("etag"), "1");
}

// The version counts each step: 1 at the start, 2 and 3 after the two adds, 4 after the removal.
// The removal is matched by the number 1 alone.
TEST_F(ConnectedDevicesAppTest, RemovalTakesTheIdentifierFromTheClientAndLeavesTheOthers) {
  devices.Add({1, "ab12"});
  devices.Add({2, "cd34"});
  devices.Remove({1, ""});  // a vanished interface reports no identifier
  const auto answer = Fetch();
  EXPECT_EQ(answer.body, R"([{"url":"cd34/","uid":"cd34"}])");
  EXPECT_EQ(answer.headers.at("etag"), "4");
  EXPECT_EQ(Status("/ab12/x"), 404);
  EXPECT_EQ(Status("/cd34/x"), 200);
}

}  // namespace
