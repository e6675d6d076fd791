/*
 * Drives the HTTP server of the interface directly with decoded requests, with no transport in
 * between. A request goes into Handle together with a callback from an AnswerSlot, which catches
 * the response whether it comes at once or later from another thread. The fixture's server and the
 * test share one datastore, so a write can be checked both by its status and by the stored value.
 * Time runs on a test clock, which lets the test of an expiring poll step through the wait.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "hardware/http/DefaultDatastore.h"
#include "hardware/http/InterfaceHttpServer.h"
#include "hardware/http/SampleRateSetting.h"
#include "platform/clock/TestClock.h"

namespace hardware::http {
namespace {

// Collects one answer, which may come on another thread.
class AnswerSlot {
 public:
  // The callback captures this slot by pointer, so the slot has to live until the answer has come.
  // Tests with a held poll therefore call Wait before they return.
  InterfaceHttpServer::Answer Callback() {
    return [this](DeviceResponse response) {
      std::lock_guard lock(mutex_);
      response_ = std::move(response);
      arrived_.notify_all();
    };
  }
  bool Arrived() {
    std::lock_guard lock(mutex_);
    return response_.has_value();
  }
  // There is no timeout here: an answer that does not come hangs the test instead of failing it.
  // The predicate also covers an answer that arrived before the call.
  DeviceResponse Wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return response_.has_value(); });
    return *response_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<DeviceResponse> response_;
};

// The name must match in case, and a missing header gives the same empty string as an empty one.
std::string HeaderOf(const DeviceResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

struct ServerFixture : ::testing::Test {
  // For requests that are answered before Handle returns. A poll for the current version does not
  // belong here: it would fail the Arrived check and then block in Wait.
  DeviceResponse Call(DeviceRequest request) {
    AnswerSlot slot;
    server.Handle(std::move(request), slot.Callback());
    EXPECT_TRUE(slot.Arrived());
    return slot.Wait();
  }

  // A null password leaves the header out altogether, which is a different case from a wrong one.
  // The header name is in lower case because requests built here skip the decoder.
  static DeviceRequest Post(const std::string& path, const std::string& json, const char* password = "harbor2719") {
    DeviceRequest request{"POST", "/datastore/" + path, {}, {}, {{"json", json}}};
    if (password) {
      request.headers["unsecure-auth-quvo"] = password;
    }
    return request;
  }

  static DeviceRequest Poll(const std::string& version) {
    return DeviceRequest{"GET", "/datastore", {{"if-none-match", version}}, {}, {}};
  }

  // Members are built in this order and destroyed in reverse, so the server is gone before the
  // datastore it works on and before the clock.
  platform::TestClock clock;
  platform::ScopedProcessClock useClock{clock};
  Datastore datastore{{{"ext/configuredRate", std::int64_t{48000}}, {"host/os", std::string()}}};
  InterfaceHttpServer server{datastore, InterfaceHttpSettings{}};
};

// The version is 1, so "0" is out of date and gets the tree at once. "1x" does too: a tag that
// merely starts with the current number is no match, or Call would find the poll held.
TEST_F(ServerFixture, GetAnswersTheTreeWithItsVersion) {
  const DeviceResponse response = Call(DeviceRequest{"GET", "/datastore", {}, {}, {}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(HeaderOf(response, "ETag"), "1");
  EXPECT_EQ(HeaderOf(response, "Content-Type"), "application/json");
  EXPECT_EQ(response.body, R"({"ext/configuredRate":48000,"host/os":""})");
  EXPECT_EQ(Call(Poll("0")).status, 200);
  EXPECT_EQ(Call(Poll("1x")).status, 200);
}

// The write moves the version from 1 to 2, and that releases the poll with the new tree. The
// released answer may come from another thread, hence Wait and not Arrived.
TEST_F(ServerFixture, PollForTheCurrentVersionIsHeldUntilAChange) {
  AnswerSlot held;
  server.Handle(Poll("1"), held.Callback());
  EXPECT_FALSE(held.Arrived());
  EXPECT_EQ(server.HeldPollCount(), 1u);
  EXPECT_EQ(Call(Post("host/os", R"({"value": "win"})")).status, 204);
  const DeviceResponse released = held.Wait();
  EXPECT_EQ(released.status, 200);
  EXPECT_EQ(HeaderOf(released, "ETag"), "2");
  EXPECT_EQ(released.body, R"({"ext/configuredRate":48000,"host/os":"win"})");
}

TEST_F(ServerFixture, HeldPollEndsWithNotModifiedAfterItsWait) {
  AnswerSlot held;
  server.Handle(Poll("1"), held.Callback());
  // Time may move only once the waiting thread sleeps on the test clock; otherwise its wait could
  // begin after the step and end too late. The poll is still held at 9,999 ms and ends at 10,000.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.AdvanceMilliseconds(9'999);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_FALSE(held.Arrived());
  clock.AdvanceMilliseconds(1);
  const DeviceResponse response = held.Wait();
  EXPECT_EQ(response.status, 304);
  EXPECT_EQ(HeaderOf(response, "ETag"), "1");
  EXPECT_TRUE(response.body.empty());
}

TEST_F(ServerFixture, WritesAreCheckedBeforeTheyChangeAnything) {
  const struct {
    const char* name;
    DeviceRequest request;
    int status;
  } cases[] = {
      {"wrong password", Post("ext/configuredRate", R"({"value": "96000"})", "harbor2718"), 403},
      {"password of another length", Post("ext/configuredRate", R"({"value": "96000"})", "harbor27190"), 403},
      {"no password", Post("ext/configuredRate", R"({"value": "96000"})", nullptr), 403},
      {"unknown path", Post("ext/nothing", R"({"value": "1"})"), 404},
      {"no path", Post("", R"({"value": "1"})"), 404},
      {"not a number", Post("ext/configuredRate", R"({"value": "fast"})"), 400},
      {"not json", Post("ext/configuredRate", "value=1"), 400},
      {"no json field", DeviceRequest{"POST", "/datastore/host/os", {{"unsecure-auth-quvo", "harbor2719"}}, {}, {}},
       400},
      {"GET of a value", DeviceRequest{"GET", "/datastore/host/os", {}, {}, {}}, 405},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.request).status, c.status) << c.name;
  }
  // One check after the loop is enough for all the refusals, since any change would have moved the
  // version past 1. The write below then shows that the same path does accept a good value.
  EXPECT_EQ(datastore.Version(), 1u);
  EXPECT_EQ(Call(Post("ext/configuredRate", R"({"value": "96000"})")).status, 204);
  EXPECT_EQ(datastore.Get("ext/configuredRate"), DatastoreValue(std::int64_t{96000}));
}

// The interface's page writes its rate as any other value: one the interface
// cannot run at is refused, in words, and the datastore goes on showing the
// rate it runs.
TEST(InterfaceHttpServerRates, ARateTheInterfaceCannotRunIsRefusedInWordsAndTheRateItRunsStays) {
  const std::string uid = "0001f2fffe000001";
  Datastore store{DefaultDatastoreEntries(uid)};
  // The callback drops the rate, as the test looks at the answers and the store alone.
  SampleRateSetting setting(store, [](std::uint32_t) {});
  InterfaceHttpServer interface {
    store, InterfaceHttpSettings {}
  };
  const auto call = [&](DeviceRequest request) {
    AnswerSlot slot;
    interface.Handle(std::move(request), slot.Callback());
    return slot.Wait();
  };
  for (const std::string& path : {SamplingRatePath(uid), std::string("ext/configuredRate")}) {
    // 44101 is one off a valid rate, and 32000 and 384000 are plausible rates outside the list.
    // With two paths, twelve writes are refused, and the version must still be 1 afterwards.
    for (const char* rate : {"12345", "0", "-1", "44101", "32000", "384000"}) {
      const DeviceResponse refused = call(ServerFixture::Post(path, std::string(R"({"value": ")") + rate + "\"}"));
      EXPECT_EQ(refused.status, 400) << path << " " << rate;
      EXPECT_EQ(refused.body, std::string("Bad value: the interface runs at 44100, 48000, 88200, 96000, 176400 or "
                                          "192000 Hz, not at ") +
                                  rate + " Hz");
    }
  }
  EXPECT_EQ(store.Version(), 1u);
  const DeviceResponse shown = call(DeviceRequest{"GET", "/datastore", {}, {}, {}});
  EXPECT_NE(shown.body.find("\"" + SamplingRatePath(uid) + "\":48000"), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find(R"("ext/configuredRate":48000)"), std::string::npos) << shown.body;
  // Writing one of the two rate entries has to bring the other along, so the check below reads the
  // path that was not written.
  EXPECT_EQ(call(ServerFixture::Post(SamplingRatePath(uid), R"({"value": "96000"})")).status, 204);
  EXPECT_EQ(store.Get("ext/configuredRate"), DatastoreValue(std::int64_t{96000}));
}

// Post fills in the password that suits the fixture's server. This second server is set up with
// another one, so the same request is refused until the right password is passed.
TEST_F(ServerFixture, PasswordIsASettingOfTheModel) {
  Datastore store{{{"host/os", std::string()}}};
  InterfaceHttpServer guarded{store, InterfaceHttpSettings{.password = "other"}};
  AnswerSlot refused;
  guarded.Handle(Post("host/os", R"({"value": "win"})"), refused.Callback());
  EXPECT_EQ(refused.Wait().status, 403);
  AnswerSlot accepted;
  guarded.Handle(Post("host/os", R"({"value": "win"})", "other"), accepted.Callback());
  EXPECT_EQ(accepted.Wait().status, 204);
}

TEST_F(ServerFixture, ARestartIntoUpdateModeNeedsTheHostsMarkThePasswordAndNoForeignPage) {
  int restarts = 0;
  server.SetUpdateModeRequest([&restarts] { ++restarts; });
  // emplace keeps a host that is already in the map, so a case could bring its own. The origin is
  // compared with this host without regard to case: "Studio:1280" counts as the same page, and a
  // request with no origin passes as well.
  const auto restart = [](std::map<std::string, std::string> headers) {
    headers.emplace("host", "studio:1280");
    return DeviceRequest{"POST", "/servicetype", std::move(headers), {}, {}};
  };
  const struct {
    const char* name;
    DeviceRequest request;
    int status;
  } cases[] = {
      {"no mark", restart({{"unsecure-auth-quvo", "harbor2719"}}), 403},
      {"another mark", restart({{"quvo-header", "client"}, {"unsecure-auth-quvo", "harbor2719"}}), 403},
      {"no password", restart({{"quvo-header", "proxy"}}), 403},
      {"wrong password", restart({{"quvo-header", "proxy"}, {"unsecure-auth-quvo", "harbor2718"}}), 403},
      {"foreign page",
       restart({{"quvo-header", "proxy"}, {"unsecure-auth-quvo", "harbor2719"}, {"origin", "http://evil.example"}}),
       403},
      {"own page",
       restart({{"quvo-header", "proxy"}, {"unsecure-auth-quvo", "harbor2719"}, {"origin", "http://Studio:1280"}}),
       200},
      {"no page", restart({{"quvo-header", "proxy"}, {"unsecure-auth-quvo", "harbor2719"}}), 200},
  };
  int allowed = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.request).status, c.status) << c.name;
    // The comparison adds 0 or 1, so allowed goes to 1 at "own page" and 2 at "no page". Comparing
    // after each case shows that a refusal does not trigger a restart and that an accepted request
    // triggers exactly one.
    allowed += c.status == 200;
    EXPECT_EQ(restarts, allowed) << c.name;
  }
}

TEST_F(ServerFixture, ServesItsControlPagesAndAddedPages) {
  const DeviceResponse index = Call(DeviceRequest{"GET", "/", {}, {}, {}});
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("control.js"), std::string::npos);
  const DeviceResponse script = Call(DeviceRequest{"GET", "/control.js", {}, {}, {}});
  EXPECT_EQ(HeaderOf(script, "Content-Type"), "application/javascript");
  // The page's script has to send the two headers the server acts on: the version for held polls
  // and the password for writes.
  EXPECT_NE(script.body.find("If-None-Match"), std::string::npos);
  EXPECT_NE(script.body.find("Unsecure-Auth-QUVO"), std::string::npos);
  server.AddPage("/blob", "application/octet-stream", "bytes");
  EXPECT_EQ(Call(DeviceRequest{"GET", "/blob", {}, {}, {}}).body, "bytes");
  EXPECT_EQ(Call(DeviceRequest{"GET", "/missing", {}, {}, {}}).status, 404);
  // The path exists, so a wrong method gives 405 where an unknown path gives 404.
  EXPECT_EQ(Call(DeviceRequest{"PUT", "/", {}, {}, {}}).status, 405);
}

}  // namespace
}  // namespace hardware::http
