// The whole road in one process: forwarder -> packets -> the interface's HTTP
// server -> answer packets -> receiver -> HTTP response.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "DriverCommon/DataStore/JsonTree.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/testing/ProxiedInterface.h"
#include "platform/clock/TestClock.h"

namespace HTTPProxy {
namespace {

using hardware::http::AnswerFault;
using hardware::http::DatastoreValue;
using loopback::ProxiedAnswer;
using loopback::ProxiedInterface;

constexpr const char* kBadContext = "Could not communicate with the device, bad context";

HTTP::HeaderMap WithPassword(const std::string& password) { return {{kDatastorePasswordHeader, password}}; }

loopback::Fields JsonValue(const std::string& value) { return {{kDatastoreValueField, DatastoreValueJson(value)}}; }

// Waits in real time, for at most ten seconds, so a poll that is never held fails the caller's
// assertion instead of hanging the test.
bool WaitForHeldPolls(ProxiedInterface& proxied, std::size_t count) {
  return proxied.interface().server().WaitForHeldPolls(count, std::chrono::seconds(10));
}

TEST(EndToEndTest, DatastoreGetAnswersTheWholeTreeAsJson) {
  ProxiedInterface proxied;
  const ProxiedAnswer answer = proxied.Request("GET", "/datastore");
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.bodyFailed);
  // The key is in lower case here and spelled ETag in the next test; both find the header because
  // the map ignores case. A fresh tree has version 1, which the polls below rely on.
  EXPECT_EQ(answer.headers.at("etag"), "1");
  EXPECT_EQ(answer.headers.at("Content-Type"), "application/json");
  json_error_t error;
  const JsonTree tree = ParseJson(answer.body, &error);
  ASSERT_NE(tree, nullptr) << error.text;
  // The tree is one flat object whose keys are whole paths, so the slashes belong to the key and a
  // single lookup is enough.
  EXPECT_EQ(json_integer_value(json_object_get(tree.get(), "ext/configuredRate")), 48000);
  EXPECT_STREQ(json_string_value(json_object_get(tree.get(), "ext/ibank/1/name")), "Computer");
  EXPECT_GT(answer.body.size(), kMaxPayload);  // the tree takes several packets
}

TEST(EndToEndTest, HeldPollIsReleasedByAWriteFromASecondClient) {
  ProxiedInterface proxied;
  // The writer gets a client of its own, so its answer has to find its way back while the first
  // client's poll is still open.
  proxied.AddClient(FourCharCode("KERN"));
  auto poll = std::async(std::launch::async, [&] {
    // Version 1 is what a fresh tree has, so the server sees nothing new and holds the answer back
    // until something is written.
    return proxied.Request("GET", "/datastore", {{"If-None-Match", "1"}});
  });
  // The write must not come first: the tree would then be at version 2 already, and the poll would
  // be answered at once without ever being held.
  ASSERT_TRUE(WaitForHeldPolls(proxied, 1));
  const ProxiedAnswer write = proxied.Request(FourCharCode("KERN"), "POST", "/datastore/host/os",
                                              WithPassword(DatastorePassword()), JsonValue("win"));
  EXPECT_EQ(write.status, 204);
  const ProxiedAnswer released = poll.get();
  EXPECT_EQ(released.status, 200);
  // One write moves the version from 1 to 2, and the released poll carries the new version along
  // with the whole new tree.
  EXPECT_EQ(released.headers.at("ETag"), "2");
  EXPECT_NE(released.body.find(R"("host/os":"win")"), std::string::npos);
}

// Each request is wrong in one way. The first has a wrong password for a known path, the second
// the right password for an unknown path, and the third both right but a body of a lone brace,
// which is not JSON. The statuses 403, 404 and 400 tell the three refusals apart.
TEST(EndToEndTest, WritesNeedThePasswordAndAKnownPathAndAGoodBody) {
  ProxiedInterface proxied;
  EXPECT_EQ(proxied.Request("POST", "/datastore/host/os", WithPassword("harbor2718"), JsonValue("win")).status, 403);
  EXPECT_EQ(proxied.Request("POST", "/datastore/host/nothing", WithPassword("harbor2719"), JsonValue("x")).status, 404);
  EXPECT_EQ(proxied.Request("POST", "/datastore/ext/configuredRate", WithPassword("harbor2719"), {{"json", "{"}}).status,
            400);
  // Still the version of a fresh tree, so none of the three refused requests wrote anything.
  EXPECT_EQ(proxied.interface().datastore().Version(), 1u);
}

TEST(EndToEndTest, ValuesWithQuotesArriveAsWrittenAndCannotAddMembers) {
  ProxiedInterface proxied;
  // Pasted into JSON without escaping, this name would close its string after the first quote and
  // add a second "value" member. The trailing backslash would in turn escape the closing quote.
  const std::string name = "Mic \"A\", \"value\": \"B\\";
  EXPECT_EQ(proxied.Request("POST", "/datastore/ext/ibank/0/ch/1/name", WithPassword("harbor2719"), JsonValue(name))
                .status,
            204);
  // Checks the way in by looking at the stored value; the parsed tree below checks the way out,
  // where the name is escaped a second time.
  EXPECT_EQ(proxied.interface().datastore().Get("ext/ibank/0/ch/1/name"), DatastoreValue(name));
  const ProxiedAnswer tree = proxied.Request("GET", "/datastore");
  json_error_t error;
  const JsonTree parsed = ParseJson(tree.body, &error);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(json_string_value(json_object_get(parsed.get(), "ext/ibank/0/ch/1/name")), name);
}

TEST(EndToEndTest, NewSampleRateReachesTheModelsListeners) {
  ProxiedInterface proxied;
  std::int64_t heardRate = 0;
  // The path holds the interface's own identifier, so it has to be put together at run time. The
  // listener compares against it because it is called for other paths too.
  const std::string ratePath = std::string("avb/") + ProxiedInterface::kUid + "/cfg/0/current_sampling_rate";
  auto subscription = proxied.interface().datastore().Subscribe(
      [&](const std::string& path, const DatastoreValue& value, std::uint64_t) {
        if (path == ratePath) {
          // std::get throws if the variant holds another type. The rate is posted as the JSON
          // string "96000", so it must have been turned into an integer before the listeners hear
          // of it.
          heardRate = std::get<std::int64_t>(value);
        }
      });
  EXPECT_EQ(proxied.Request("POST", "/datastore/" + ratePath, WithPassword("harbor2719"), JsonValue("96000")).status,
            204);
  // Read as soon as the 204 is back, so the listeners have to run before the answer is sent, not
  // some time after it.
  EXPECT_EQ(heardRate, 96000);
}

TEST(EndToEndTest, RequestsOfSeveralPacketsAndValuesInPiecesArriveWhole) {
  ProxiedInterface proxied;
  const std::string longName(3 * kMaxPayload, 'n');
  // None of the three pieces is JSON by itself. Fields with the same name have to be joined in the
  // order sent, giving {"value": "nnn..."}. The middle piece alone is 3 * 4068 = 12204 bytes, so
  // the request takes more than three packets.
  const loopback::Fields pieces = {{"json", "{\"value\": \""}, {"json", longName}, {"json", "\"}"}};
  EXPECT_EQ(proxied.Request("POST", "/datastore/ext/ibank/0/ch/0/name", WithPassword("harbor2719"), pieces).status, 204);
  EXPECT_EQ(proxied.interface().datastore().Get("ext/ibank/0/ch/0/name"), DatastoreValue(longName));
}

TEST(EndToEndTest, ControlPagesAndMissingPagesAnswerThroughTheProxy) {
  ProxiedInterface proxied;
  const ProxiedAnswer page = proxied.Request("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<script src=\"control.js\">"), std::string::npos);
  const ProxiedAnswer missing = proxied.Request("GET", "/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found");
}

TEST(EndToEndTest, ClosingTheReceiverEndsAHeldPollAtOnce) {
  ProxiedInterface proxied;
  auto poll = std::async(std::launch::async, [&] {
    return proxied.Request("GET", "/datastore", {{"If-None-Match", "1"}});
  });
  ASSERT_TRUE(WaitForHeldPolls(proxied, 1));
  // Closes the reader's end while the interface still holds the poll. No byte of an answer has
  // come, so the forwarder cannot read even the message header and makes up the 500 itself.
  proxied.receiver(FourCharCode("HTTP")).CloseAll();
  const ProxiedAnswer answer = poll.get();
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find(kBadContext), std::string::npos);
}

// A page of three answer packets, so faults can hit the head or the body.
const std::string kBigPage(2 * kMaxPayload + 100, 'p');

// The number in the fault is the answer packet it strikes, counted from zero. Packet 0 carries the
// head and the later ones the rest of the page, so a checksum error in packet 0 loses the head,
// while one in packet 1 comes after the 200 has been passed on.
struct FaultCase {
  const char* name;
  AnswerFault fault;
  bool cutInBody;  // false: the head never arrives and the answer is the 500
};

// A fault before the head is complete gives the proxy's 500; one after it cuts
// the body, which then reads as failed rather than ending as if whole.
void ExpectErrorOrCutBody(const ProxiedAnswer& answer, bool cutInBody) {
  if (cutInBody) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.bodyFailed);
    // What came before the cut is still handed out, so the size can be anything short of the whole
    // page; bodyFailed is what tells the caller.
    EXPECT_LT(answer.body.size(), kBigPage.size());
  } else {
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find(kBadContext), std::string::npos);
  }
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EndsInTheErrorAnswerOrACutBody) {
  ProxiedInterface proxied;
  proxied.interface().server().AddPage("/big", "application/octet-stream", kBigPage);
  proxied.interface().InjectFault(GetParam().fault);
  ExpectErrorOrCutBody(proxied.Request("GET", "/big"), GetParam().cutInBody);
  // The next answer is whole again.
  const ProxiedAnswer next = proxied.Request("GET", "/big");
  // The fault is used up by the first answer. What the receiver kept of the broken message must
  // not leak into this one, which comes under a new message id.
  EXPECT_FALSE(next.bodyFailed);
  EXPECT_EQ(next.body, kBigPage);
}

using Kind = AnswerFault::Kind;
// A duplicate counts as a break like a gap does: the second copy of packet 1 arrives where the
// reader expects the next sequence number, so the body fails instead of repeating bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(FaultCase{"BadChecksumInHead", {Kind::kBadChecksum, 0}, false},
                      FaultCase{"BadChecksumInBody", {Kind::kBadChecksum, 1}, true},
                      FaultCase{"GapInHead", {Kind::kSkipSequence, 0}, false},
                      FaultCase{"GapInBody", {Kind::kSkipSequence, 2}, true},
                      FaultCase{"DuplicateInBody", {Kind::kDuplicatePacket, 1}, true},
                      // An abort flag still delivers its packet's payload, here the head.
                      FaultCase{"AbortInFirstPacket", {Kind::kAbortPacket, 0}, true},
                      FaultCase{"AbortInBody", {Kind::kAbortPacket, 1}, true}),
    [](const auto& info) { return std::string(info.param.name); });

class SilenceTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SilenceTest, EndsWhenAPieceDoesNotComeInFifteenSeconds) {
  platform::TestClock clock;
  // Installed before the proxied interface is built, so that its waits are measured on the test
  // clock from the start.
  platform::ScopedProcessClock useClock(clock);
  ProxiedInterface proxied;
  proxied.interface().server().AddPage("/big", "application/octet-stream", kBigPage);
  proxied.interface().InjectFault(GetParam().fault);
  // Runs on a thread of its own because it sleeps on the test clock, which this thread has to
  // move.
  auto request = std::async(std::launch::async, [&] { return proxied.Request("GET", "/big"); });
  // Packets sent before the silence must have reached the reader before time
  // moves, or the reader would rightly give up waiting for them.
  proxied.link().WaitForDelivered(GetParam().fault.atPacket);
  // Whichever read waits (for the head or in the body) gives up after its
  // 15 s; the exact limit is the receiver's own test.
  while (request.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Time moves only while somebody is asleep on the clock. The short real wait lets the loop
    // look at the future again, so it ends when the request finishes without another sleeper.
    // Several rounds may be needed, since a sleeper need not be the reader.
    if (clock.WaitForSleepers(1, std::chrono::milliseconds(10))) {
      clock.AdvanceMilliseconds(15'000);
    }
  }
  ExpectErrorOrCutBody(request.get(), GetParam().cutInBody);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilenceTest,
                         ::testing::Values(FaultCase{"NoAnswerAtAll", {Kind::kSilence, 0}, false},
                                           FaultCase{"SilenceInBody", {Kind::kSilence, 1}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DribbleTest, PiecesSlowerThanTheWholeTimeOutStillArriveWhole) {
  platform::TestClock clock;
  platform::ScopedProcessClock useClock(clock);
  ProxiedInterface proxied;
  proxied.interface().server().AddPage("/big", "application/octet-stream", kBigPage);
  // A pause of 10 s before each of three packets makes 30 s in all, twice the 15 s limit, yet no
  // single wait reaches it. The page arrives whole only if the limit starts anew with each piece.
  proxied.interface().InjectFault(AnswerFault{Kind::kDribble, 0, 10'000});
  auto request = std::async(std::launch::async, [&] { return proxied.Request("GET", "/big"); });
  for (int packet = 0; packet < 3; ++packet) {
    // Each piece reaches the reader before time moves on towards the next.
    proxied.link().WaitForDelivered(packet);
    // Both must be asleep before time moves. A reader that starts waiting after the advance would
    // measure from a later moment, and an interface not yet asleep would miss the 10 s, leaving
    // the packet unsent in this round.
    ASSERT_TRUE(clock.WaitForSleepers(2));  // the dribbling interface and the waiting reader
    clock.AdvanceMilliseconds(10'000);
  }
  const ProxiedAnswer answer = request.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.bodyFailed);
  EXPECT_EQ(answer.body, kBigPage);
}

}  // namespace
}  // namespace HTTPProxy
