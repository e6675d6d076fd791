/*
 * Tests the service at two levels. The first tests give it a scripted HTTP processor in place of
 * the proxy, which records the requests and hands out prepared answers, so that polling, back-off,
 * parsing and writing can be checked request by request. The fixture tests at the end take the
 * whole road: a client of a fake driver passes commands to an InterfaceLoopback, whose answer
 * blocks come back through HandleResponse. Reads of the mirror are handed to the main loop's
 * thread, since the mirror has no locks.
 */
#include "DriverCommon/DataStore/DataStoreService.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <sstream>

#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"
#include "DriverCommon/Client/tests/InterfaceLoopback.h"
#include "DriverCommon/DataStore/tests/MirrorChanges.h"
#include "DriverCommon/WorkLoop/tests/RunOnLoop.h"
#include "DriverCommon/WorkLoop/tests/WorkLoopTesting.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/Packet.h"
#include "hardware/http/testing/DatastoreWait.h"
#include "platform/clock/TestClock.h"

namespace {

using workloop_testing::kPatience;

void OnLoop(WorkLoop* loop, const std::function<void()>& body) { RunOnLoop(loop, body); }

using MainLoop = MainLoopThread;

// An interface whose datastore answers are scripted, seen at the HTTP level.
class ScriptedInterface : public HTTP::Processor {
 public:
  struct Answer {
    int status;
    HTTP::HeaderMap headers;
    std::string body;
  };
  struct Seen {
    std::string method;
    std::string path;
    HTTP::HeaderMap headers;
    std::vector<std::pair<std::string, std::string>> fields;
  };

  void Script(Answer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
  }

  // The first `count` requests, once they have come.
  std::vector<Seen> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return seen_.size() >= count; }));
    // After a time-out fewer than `count` may have come, so the slice is cut to what is there.
    // Callers check the size before they index.
    return std::vector<Seen>(seen_.begin(), seen_.begin() + std::min(count, seen_.size()));
  }

  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

  std::vector<Seen> Posts() {
    std::lock_guard lock(mutex_);
    return PostsLocked();
  }
  // The writes once at least `count` have come.
  std::vector<Seen> WaitForPosts(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held, so it must use PostsLocked: Posts would lock the same
    // mutex again.
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return PostsLocked().size() >= count; }));
    return PostsLocked();
  }

  bool CanHandle(const HTTP::Request&) override { return true; }

  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override {
    return std::make_unique<Handler>(*this, std::move(request));
  }

 private:
  // Gathers one request and hands it over in Finish, so a request counts as seen once it is
  // complete with its fields.
  class Handler : public HTTP::RequestBodyHandler {
   public:
    Handler(ScriptedInterface& owner, HTTP::Request request) : owner_(owner) {
      seen_.method = request.method;
      seen_.path = request.path;
      seen_.headers = request.headers;
    }
    void HandleField(std::string name, std::string value) override {
      seen_.fields.emplace_back(std::move(name), std::move(value));
    }
    HTTP::Response Finish() override { return owner_.Answer_(std::move(seen_)); }

   private:
    ScriptedInterface& owner_;
    Seen seen_;
  };

  std::vector<Seen> PostsLocked() const {
    std::vector<Seen> posts;
    for (const Seen& seen : seen_) {
      if (seen.method == "POST") {
        posts.push_back(seen);
      }
    }
    return posts;
  }

  HTTP::Response Answer_(Seen seen) {
    // A write gets this 204 and uses up no scripted answer, so the script lines up with the polls
    // alone, however many writes fall between them.
    Answer answer{204, {}, {}};
    {
      std::lock_guard lock(mutex_);
      if (seen.method == "GET") {
        // An exhausted script answers like a proxy that heard nothing.
        answer = Answer{500, {}, "Could not communicate with the device, bad context"};
        if (!script_.empty()) {
          answer = std::move(script_.front());
          script_.pop_front();
        }
      }
      // Recorded under the same lock that took the answer, so the order of the polls in seen_ is
      // the order of the script.
      seen_.push_back(std::move(seen));
    }
    changed_.notify_all();
    // The stream copies the text, so the body stays readable after `answer` is gone.
    auto body = std::make_unique<quvo::IStreamStreamable>(std::make_unique<std::istringstream>(answer.body), false);
    return HTTP::Response(answer.status, std::move(answer.headers), std::move(body), nullptr);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> script_;
  std::vector<Seen> seen_;
};

// Five milliseconds in place of the default 250 keep the tests short where answers without a fresh
// version follow one another.
DataStoreService::Options QuickBackOff() { return DataStoreService::Options{5}; }

std::string IfNoneMatch(const ScriptedInterface::Seen& seen) { return seen.headers.at("If-None-Match"); }

// The reader starts from 0 and takes 17 from the first answer. The 304, the unparsable "17x" and
// the missing tag leave 17 in place, so four polls in a row carry it. The last tag has a
// lower-case name and a leading space and still counts, so the sixth poll asks with 18.
TEST(DataStoreServiceTest, ETagOfEachAnswerDecidesTheNextPoll) {
  MainLoop main;
  auto interface = std::make_shared<ScriptedInterface>();
  interface->Script({200, {{"ETag", "17"}}, "{}"});
  interface->Script({304, {{"ETag", "17"}}, ""});
  interface->Script({200, {{"ETag", "17x"}}, "{}"});
  interface->Script({200, {}, "{}"});
  interface->Script({200, {{"etag", " 18"}}, "{}"});
  DataStoreService service(QuickBackOff());
  service.Start(interface, main.loop());
  // Five scripted answers need a sixth poll to show what the last of them did; that poll gets the
  // 500 of the empty script.
  const auto polls = interface->WaitFor(6);
  OnLoop(main.loop(), [&] { service.Stop(); });
  ASSERT_EQ(polls.size(), 6u);
  const char* expected[] = {"0", "17", "17", "17", "17", "18"};
  for (std::size_t i = 0; i < polls.size(); ++i) {
    EXPECT_EQ(polls[i].method, "GET");
    EXPECT_EQ(polls[i].path, "/datastore");
    EXPECT_EQ(IfNoneMatch(polls[i]), expected[i]) << "poll " << i;
  }
}

// With the clock standing still, a poll answered at once without a fresh
// version is followed by no other: the reader waits instead of asking again.
TEST(DataStoreServiceTest, ImmediateAnswersWithoutNewVersionBackOff) {
  // The tag "0" in the last case parses, but equals the version the reader starts with, so it does
  // not count as moved.
  struct Case {
    const char* name;
    ScriptedInterface::Answer answer;
  } cases[] = {
      {"error answer", {500, {}, "Could not communicate with the device, bad context"}},
      {"unparsable ETag", {200, {{"ETag", "17x"}}, "{}"}},
      {"unchanged ETag", {200, {{"ETag", "0"}}, "{}"}},
  };
  for (Case& c : cases) {
    platform::TestClock clock;
    // Installed before the service starts its threads and declared above it, so the clock outlives
    // the reader that waits on it.
    platform::ScopedProcessClock scoped(clock);
    MainLoop main;
    auto interface = std::make_shared<ScriptedInterface>();
    interface->Script(c.answer);
    // The default back-off of 250 ms cannot run out while the test clock stands still, so Stop is
    // what ends the wait.
    DataStoreService service;
    service.Start(interface, main.loop());
    interface->WaitFor(1);
    // Stop wakes the reader from its wait.
    OnLoop(main.loop(), [&] { service.Stop(); });
    EXPECT_EQ(interface->WaitFor(1).size(), 1u) << c.name;
    // Stop has joined the read thread, so the count is final.
    EXPECT_EQ(interface->Count(), 1u) << c.name;
  }
}

// 18446744073709551615 is the largest 64-bit number; one more must fail instead of wrapping to 0.
// White space passes in front of the number but not behind it.
TEST(DataStoreServiceTest, ETagParsing) {
  struct Case {
    const char* text;
    bool parses;
    std::uint64_t version;
  } cases[] = {
      {"17", true, 17},          {" \t17", true, 17}, {"17x", false, 0}, {"", false, 0}, {"-1", false, 0},
      {"18446744073709551615", true, UINT64_MAX}, {"18446744073709551616", false, 0}, {"17 ", false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t version = 0;
    EXPECT_EQ(ParseETag(c.text, version), c.parses) << c.text;
    if (c.parses) {
      EXPECT_EQ(version, c.version) << c.text;
    }
  }
}

TEST(DataStoreServiceTest, BodyMembersBecomeEntriesOfTheirType) {
  MainLoop main;
  auto interface = std::make_shared<ScriptedInterface>();
  // One member for each JSON type of interest. 4294967297 is 2^32 + 1, of which the mirror keeps
  // the low 32 bits, 1.
  interface->Script({200, {{"ETag", "2"}},
                     R"({"a/b": 1, "a/c": 2.5, "a/d": "x", "a/e": true, "a/f": 4294967297, "a/g": [1]})"});
  DataStoreService service(QuickBackOff());
  service.Start(interface, main.loop());
  // The reader queues a body before it polls again, so a second request shows that the first body
  // has been handed over.
  interface->WaitFor(2);
  OnLoop(main.loop(), [] {});  // the apply item was triggered before the second poll
  OnLoop(main.loop(), [&] {
    std::int32_t value = 0;
    EXPECT_TRUE(service.GetInt("a/b", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(service.GetInt("a/f", value));
    EXPECT_EQ(value, 1);
    std::string text;
    EXPECT_TRUE(service.GetString("a/d", text));
    EXPECT_EQ(text, "x");
    EXPECT_FALSE(service.GetInt("a/e", value));
    EXPECT_FALSE(service.GetString("a/e", text));
    std::vector<const DataStore::Entry*> entries;
    service.ForEachChangedSince(nullptr, 0, entries);
    // Of six members the boolean and the array make no entry, which leaves four.
    ASSERT_EQ(entries.size(), 4u);
    const auto real = std::find_if(entries.begin(), entries.end(), [](auto* e) { return e->path == "a/c"; });
    ASSERT_NE(real, entries.end());
    EXPECT_EQ((*real)->text, "2.500000");
    for (const DataStore::Entry* entry : entries) {
      EXPECT_EQ(entry->flags & DataStore::kOriginMask, DataStore::kFromInterface);
    }
  });
  OnLoop(main.loop(), [&] { service.Stop(); });
}

// "{" does not parse, and "[1, 2]" parses but has no members to iterate. Only the third body sets
// an entry, so the stamp ends at 1.
TEST(DataStoreServiceTest, BodiesThatAreNotObjectsAreDropped) {
  MainLoop main;
  auto interface = std::make_shared<ScriptedInterface>();
  interface->Script({200, {{"ETag", "2"}}, "{"});
  interface->Script({200, {{"ETag", "3"}}, "[1, 2]"});
  interface->Script({200, {{"ETag", "4"}}, R"({"ok": 1})"});
  DataStoreService service(QuickBackOff());
  service.Start(interface, main.loop());
  // The fourth poll comes after the third body was queued; the empty task that follows lets the
  // main loop apply it before the stamp is read.
  interface->WaitFor(4);
  OnLoop(main.loop(), [] {});
  OnLoop(main.loop(), [&] { EXPECT_EQ(service.GetStamp(), 1u); });
  OnLoop(main.loop(), [&] { service.Stop(); });
}

TEST(DataStoreServiceTest, WritesGoOutInOrderWithPasswordAndEscapedValue) {
  MainLoop main;
  auto interface = std::make_shared<ScriptedInterface>();
  DataStoreService service(QuickBackOff());
  // No Impl exists before Start, so this value is dropped and not kept for later. The one set
  // after Stop meets the same end, which is why three writes are expected and not five.
  service.SetValue("host/mode", "too early");
  service.Start(interface, main.loop());
  service.SetValue("host/mode", "USB3");
  service.SetValue("ext/ibank/0/ch/0/name", "Mic \"A\"");
  service.SetValue("host/os", "win");
  // Waiting before Stop keeps the count from depending on how far the write thread had got.
  interface->WaitForPosts(3);
  OnLoop(main.loop(), [&] { service.Stop(); });
  service.SetValue("host/mode", "too late");
  const auto posts = interface->Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].path, "/datastore/host/mode");
  EXPECT_EQ(posts[0].headers.at(HTTPProxy::kDatastorePasswordHeader), HTTPProxy::DatastorePassword());
  ASSERT_EQ(posts[0].fields.size(), 1u);
  EXPECT_EQ(posts[0].fields[0].first, "json");
  EXPECT_EQ(posts[0].fields[0].second, R"({"value": "USB3"})");
  EXPECT_EQ(posts[1].path, "/datastore/ext/ibank/0/ch/0/name");
  // The quotes inside the name are escaped in the JSON, while the slashes of the path go into the
  // request path as they are.
  EXPECT_EQ(posts[1].fields[0].second, R"({"value": "Mic \"A\""})");
  EXPECT_EQ(posts[2].path, "/datastore/host/os");
}

// Joins the service to a loopback interface in both directions: the fake driver's deviceCommand
// carries requests to link_, and link_ hands answer blocks to HandleResponse.
class DataStoreServiceRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_->deviceCommand = [this](std::uint8_t command, const void* bytes, std::uint32_t length) {
      return link_.SendDeviceCommand(command, bytes, length);
    };
    ASSERT_TRUE(client_->Open());
    service_.Start(*client_, main_.loop());
    // Attached on the loop's thread, because the list of clients has no lock and a body may
    // already be being applied there.
    OnLoop(main_.loop(), [&] { mirrorChanges_.Attach(&service_); });
  }
  // A test may have stopped the service itself; a second Stop finds no Impl and returns.
  void TearDown() override { Stop(); }

  // The mirror belongs to the main loop's thread; stopping it lets go of its clients.
  void Stop() {
    OnLoop(main_.loop(), [&] { service_.Stop(); });
  }
  template <typename Ready>
  bool WaitForMirror(Ready ready) {
    return HoldsAfterChanges(main_.loop(), mirrorChanges_, ready, kPatience);
  }

  std::int32_t MirrorInt(const std::string& path) {
    // Stays -1 when the path is missing or of another type, so a failed lookup shows up in the
    // comparison.
    std::int32_t value = -1;
    OnLoop(main_.loop(), [&] { service_.GetInt(path, value); });
    return value;
  }

  // Declared first so that it is destroyed last: the service's work items are bound to its loop.
  MainLoop main_;
  std::shared_ptr<driver_testing::FakeDriver> driver_ = std::make_shared<driver_testing::FakeDriver>();
  std::unique_ptr<NetIOServiceClient> client_ =
      driver_->Factory()(NetIOService{1, InterfaceLoopback::kUid}, kClientTypeKernel, nullptr, nullptr,
                         HTTPResponseDelivery::kWorkLoop);
  DataStoreService service_;
  ChangeCount mirrorChanges_;
  // Delivers until it is gone, before the service.
  InterfaceLoopback link_{[this](const void* block, std::size_t size) { service_.HandleResponse(block, size); }};
};

TEST_F(DataStoreServiceRoadTest, MirrorFollowsTheInterface) {
  ASSERT_TRUE(WaitForMirror([&] {
    std::string name;
    return service_.GetString("ext/ibank/1/name", name) && name == "Computer";
  }));
  // Read without a wait of its own, so the rate must have reached the mirror by the time the name
  // has.
  EXPECT_EQ(MirrorInt("ext/configuredRate"), 48000);
  // Changed on the interface's side after the first body was applied, so it can reach the mirror
  // only through a later poll.
  link_.interface().datastore().Set("host/win/current_buffer_size_1x", std::int64_t{256});
  ASSERT_TRUE(WaitForMirror([&] {
    std::int32_t size = 0;
    return service_.GetInt("host/win/current_buffer_size_1x", size) && size == 256;
  }));
}

TEST_F(DataStoreServiceRoadTest, WrittenValueArrivesExactlyAndStopEndsTheHeldPoll) {
  // Quotes and a backslash show that the escaping on the way out is undone exactly at the other
  // end.
  service_.SetValue("ext/obank/0/ch/2/name", "Vox \"lead\" \\ 2");
  EXPECT_TRUE(hardware::http::testing::WaitForValue(link_.interface().datastore(), "ext/obank/0/ch/2/name",
                                                    std::string("Vox \"lead\" \\ 2"), kPatience));
  // Makes sure a poll is being held when Stop comes, so that Stop has to end it instead of finding
  // the reader between polls.
  ASSERT_TRUE(link_.interface().server().WaitForHeldPolls(1, kPatience));
  Stop();
  // Taken after Stop, when both threads have ended; an equal count afterwards shows that the late
  // write sent no command.
  const int commands = link_.Commands();
  service_.SetValue("host/os", "win");
  EXPECT_EQ(link_.Commands(), commands);
}

}  // namespace
