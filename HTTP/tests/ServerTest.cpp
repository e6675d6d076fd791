/*
 * Runs a whole HTTPCore on a loopback port and talks to it over real sockets, so that parsing,
 * limits, dispatch, threads and sending are tested together. Most tests add a LambdaProcessor for
 * a path of their own, send raw request bytes and compare the parsed answer. Handlers run on pool
 * threads while the test's thread waits, so the two meet through atomics, promises or a mutex with
 * a condition variable. After requests that were refused or broken off, many tests ask for
 * "/alive" to see that the server still works.
 */
#include "HTTP/HTTPCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HTTP/CachingRequestBodyHandler.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/tests/LambdaProcessor.h"
#include "platform/httpapi/testing/CommandOutput.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/threadpool/ThreadPool.h"

namespace HTTP {
namespace {

using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::LoopbackClient;
using platform::httpapi::testing::RawResponse;
using testing::FixedAnswer;
using testing::LambdaProcessor;
using testing::TextResponse;

// A body that only notes whether anyone read it.
class WatchedBody : public quvo::Streamable {
 public:
  explicit WatchedBody(std::atomic<bool>& read) : read_(read) {}
  ReadResult Read(char* buffer, size_t offset, size_t max) override {
    read_ = true;
    // The whole body is 4 bytes in a single piece, so a later offset means the end.
    if (offset > 0 || max < 4) return ReadResult::End();
    std::memcpy(buffer, "body", 4);
    return ReadResult::Bytes(4);
  }

 private:
  std::atomic<bool>& read_;
};

// Answers with the form fields it kept, "name=value;" each, in name order;
// counts the answers it made in `answered`.
std::shared_ptr<LambdaProcessor> FieldEcho(std::atomic<int>* answered = nullptr) {
  return std::make_shared<LambdaProcessor>([](const Request& request) { return request.path == "/form"; },
                                           [answered](Request) -> std::unique_ptr<RequestBodyHandler> {
                                             // The handler collects the form's fields and hands
                                             // them to this callback when the answer is due. A
                                             // std::map sorts them, which makes the text
                                             // independent of the order they were sent in.
                                             return std::make_unique<CachingRequestBodyHandler>(
                                                 [answered](std::map<std::string, std::string> fields) {
                                                   if (answered) ++*answered;
                                                   std::string text;
                                                   for (const auto& [name, value] : fields)
                                                     text += name + "=" + value + ";";
                                                   return TextResponse(200, {}, text);
                                                 },
                                                 std::vector<std::string>{});
                                           });
}

class ServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so servers of different tests do not collide. The
  // limit of 1024 bytes for one body is small enough to exceed cheaply.
  ServerTest() : core(0, ServerLimits{1024}) {}
  int Port() const { return core.server.GetPort(); }
  std::optional<RawResponse> Get(const std::string& target, const std::string& extra = "") {
    // The last "\r\n" ends the head, so every header line in extra must bring its own line end.
    return Exchange(Port(), "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n");
  }
  // The server still answers an ordinary request.
  void ExpectStillServing() {
    const auto response = Get("/alive");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "yes");
  }
  // Being added first, this processor is asked before the ones a test adds.
  void SetUp() override { core.AddProcessor(FixedAnswer("/alive", 200, "yes")); }

  HTTPCore core;
};

TEST_F(ServerTest, ASecondCoreOnATakenPortIsNeverMade) {
  try {
    HTTPCore second(Port());
    FAIL() << "a second server started on port " << Port();
  } catch (const std::runtime_error& error) {
    // rfind with position 0 tests for a prefix: it yields 0 only if the message starts with this
    // text. The error code that follows is left open.
    EXPECT_EQ(std::string(error.what()).rfind("Could not set URL group property(", 0), 0u) << error.what();
  }
  ExpectStillServing();
}

TEST(ServerPoolTest, AServerWhosePoolCannotStartIsNeverMadeAndLeavesItsPortFree) {
  int port = 0;
  {
    // The probe only finds out a free port and gives it back at the end of the block. A fixed port
    // is needed here, because the last server must start on the very one that the refused server
    // had tried.
    HTTPCore probe(0);
    port = probe.server.GetPort();
  }
  // The switch is global, so it is turned off on both ways out of the try. Left on, it would make
  // the serving core below fail as well.
  SetThreadpoolThreadCreationFailsForTesting(true);
  try {
    HTTPCore refused(port);
    SetThreadpoolThreadCreationFailsForTesting(false);
    FAIL() << "a server without request threads started";
  } catch (const std::runtime_error& error) {
    SetThreadpoolThreadCreationFailsForTesting(false);
    EXPECT_STREQ(error.what(), "Could not start request thread pool");
  }
  // Starting on the same port shows that the failed constructor released what it had already
  // claimed.
  HTTPCore serving(port);
  serving.AddProcessor(FixedAnswer("/alive", 200, "yes"));
  const auto response = Exchange(port, "GET /alive HTTP/1.1\r\nHost: test\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "yes");
}

TEST_F(ServerTest, AnUnknownPathIsNotFoundAndNotCached) {
  const auto response = Get("/nowhere", "Accept: text/plain\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  // The processor chain found nothing, and the server itself added this header, as it does for an
  // answer that sets no cache control.
  EXPECT_EQ(response->headers.at("cache-control"), "no-cache");
  EXPECT_EQ(response->headers.at("content-type"), "text/plain");
  EXPECT_EQ(response->body, "Not Found");
}

TEST_F(ServerTest, AResponsesOwnCacheControlStaysAlone) {
  // The lower-case name matters: the server has to find it regardless of case, or it would add a
  // second header of its own.
  core.AddProcessor(FixedAnswer("/cached", 200, "c", {{"cache-control", "max-age=60"}}));
  LoopbackClient client(Port());
  client.Send("GET /cached HTTP/1.1\r\nHost: test\r\n\r\n");
  const auto response = client.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->headers.at("cache-control"), "max-age=60");
  EXPECT_EQ(response->statusLine, "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, TheFirstProcessorOfTheChainAnswers) {
  core.AddProcessor(FixedAnswer("/twice", 200, "first"));
  core.AddProcessor(FixedAnswer("/twice", 200, "second"));
  const auto response = Get("/twice");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "first");
}

TEST_F(ServerTest, BodiesOf204And304AreNeverRead) {
  for (int status : {204, 304}) {
    // The processor holds this round's flag by reference and must leave the chain before the flag
    // is gone. Left in place, it would also answer the next round, with the old status.
    std::atomic<bool> read{false};
    auto processor = std::make_shared<LambdaProcessor>([](const Request& request) { return request.path == "/empty"; },
                                                       [&read, status](Request) -> std::unique_ptr<RequestBodyHandler> {
                                                         return std::make_unique<IgnoredRequestBodyHandler>(Response(
                                                             status, {}, std::make_unique<WatchedBody>(read), {}));
                                                       });
    core.AddProcessor(processor);
    LoopbackClient client(Port());
    // Both requests go out at once on one connection. Stray bytes after the first answer would be
    // taken for the start of the second and spoil it.
    client.Send("GET /empty HTTP/1.1\r\nHost: test\r\n\r\nGET /alive HTTP/1.1\r\nHost: test\r\n\r\n");
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_FALSE(read);
    EXPECT_EQ(response->headers.count("content-length"), 0u);
    // Nothing of a body stands between this answer and the next.
    const auto next = client.ReadResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "yes");
    core.RemoveProcessor(processor);
  }
}

TEST_F(ServerTest, QueryAndFormFieldsReachTheProcessor) {
  core.AddProcessor(std::make_shared<LambdaProcessor>([](const Request& request) { return request.path == "/query"; },
                                                      [](Request request) -> std::unique_ptr<RequestBodyHandler> {
                                                        std::string text;
                                                        for (const auto& [name, value] : request.query)
                                                          text += name + "=" + value + ";";
                                                        return std::make_unique<IgnoredRequestBodyHandler>(
                                                            TextResponse(200, {}, text));
                                                      }));
  core.AddProcessor(FieldEcho());
  auto response = Get("/query?x=1&y=%41+b&x=2");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "x=12;y=A b;");

  // The form is exactly 13 bytes long: "name=a%20b" has 10 and "&c=" has 3. The empty field c
  // still reaches the handler.
  response = Exchange(Port(),
                      "POST /form HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 13\r\n\r\nname=a%20b&c=");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "c=;name=a b;");
}

TEST_F(ServerTest, AChunkedBodyIsReadToItsEndWithinTheLimit) {
  core.AddProcessor(FieldEcho());
  const std::string head =
      "POST /form HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // Chunk sizes are hexadecimal: "d" is 13 bytes. In "pieces" the chunks of 5, 3 and 5 bytes cut
  // the escape "%20" in two, so decoding must wait for the joined text. In the last case 401 is
  // 1025 bytes, 5 for "name=" and 1020 for the value, one more than the limit of 1024.
  const struct {
    const char* name;
    std::string chunks;
    int status;
    std::string body;
  } cases[] = {
      {"one chunk", "d\r\nname=a%20b&c=\r\n0\r\n\r\n", 200, "c=;name=a b;"},
      {"pieces", "5\r\nname=\r\n3\r\na%2\r\n5\r\n0b&c=\r\n0\r\n\r\n", 200, "c=;name=a b;"},
      {"empty", "0\r\n\r\n", 200, ""},
      {"over the limit", "401\r\nname=" + std::string(1020, 'x') + "\r\n0\r\n\r\n", 413, "Request body too large"},
  };
  for (const auto& c : cases) {
    const auto response = Exchange(Port(), head + c.chunks);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(response->body, c.body) << c.name;
  }
  ExpectStillServing();
}

TEST_F(ServerTest, ABodyAboveTheLimitIsRefusedUnreadAndServingGoesOn) {
  std::atomic<int> answered{0};
  core.AddProcessor(FieldEcho(&answered));
  LoopbackClient client(Port());
  // The announced length does not fit in 32 bits, and only 5 bytes of it are sent. The refusal
  // must come from the header alone, since waiting for the body would never end.
  client.Send(
      "POST /form HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 5000000000\r\n\r\nname=");
  const auto response = client.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
  // The rest of the body could still follow, so the connection cannot carry another request.
  EXPECT_EQ(response->headers.at("connection"), "close");
  EXPECT_EQ(answered, 0);
  ExpectStillServing();
}

TEST_F(ServerTest, ABodyShorterThanAnnouncedIsNeverProcessed) {
  std::atomic<int> answered{0};
  core.AddProcessor(FieldEcho(&answered));
  {
    LoopbackClient client(Port());
    client.Send(
        "POST /form HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 100\r\n\r\nname=short");
    // Closing the sending side tells the server that no more will come, 10 bytes into an announced
    // 100. The client can still read an answer.
    client.ShutdownSending();
    const auto response = client.ReadResponse();
    if (response) {  // the answer may or may not get through the half-closed connection
      EXPECT_EQ(response->status, 400);
    }
  }
  ExpectStillServing();
  // A handler run on the partial form would have answered and raised this count.
  EXPECT_EQ(answered, 0);
}

TEST_F(ServerTest, ABodyIsNeverWaitedForWhenTheHandlerTakesNone) {
  LoopbackClient client(Port());
  // Most of the announced body never comes: the answer does not depend on it.
  client.Send("POST /alive HTTP/1.1\r\nHost: test\r\nContent-Length: 1000\r\n\r\nx");
  const auto response = client.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "yes");
  EXPECT_EQ(response->headers.at("connection"), "close") << "the unread body ends the connection";
}

TEST_F(ServerTest, BodiesWaitedForBeyondTheReadersLimitAreTurnedAway) {
  // One reader at a time, with a total budget of 1 MiB, far above these 6-byte bodies, so that the
  // number of readers is the limit that is reached.
  HTTPCore limited(0, ServerLimits{1024, 1 << 20, 1});
  limited.AddProcessor(FieldEcho());
  const std::string head =
      "POST /form HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 6\r\n";
  // The server asks for a body only once it holds the one reader for it, so
  // its "100 Continue" says the reader is taken.
  LoopbackClient slow(limited.server.GetPort());
  slow.Send(head + "Expect: 100-continue\r\n\r\n");
  const auto asked = slow.ReadResponse();
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->status, 100);
  LoopbackClient other(limited.server.GetPort());
  // The whole request is there at once and would need no waiting, yet it is turned away with 503
  // because slow holds the reader.
  other.Send(head + "\r\nb=1234");
  const auto turnedAway = other.ReadResponse();
  ASSERT_TRUE(turnedAway);
  EXPECT_EQ(turnedAway->status, 503);
  // The turned-away request has not disturbed the first one, which completes with the 6 bytes it
  // had announced.
  slow.Send("a=1234");
  const auto read = slow.ReadResponse();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, "a=1234;");
}

// A body that breaks off after its answer's head (an interface gone mid-answer).
class BrokenBody : public quvo::Streamable {
 public:
  ReadResult Read(char* buffer, size_t offset, size_t max) override {
    // The first read delivers 4 bytes, and the next one, at offset 4, fails instead of reporting
    // the end.
    if (offset > 0 || max < 4) return ReadResult::Failure();
    std::memcpy(buffer, "half", 4);
    return ReadResult::Bytes(4);
  }
};

TEST_F(ServerTest, AnAnswerWhoseBodyBreaksOffIsAFailureNeverAWhole200) {
  std::promise<bool> sent;
  core.AddProcessor(std::make_shared<LambdaProcessor>(
      [](const Request& request) { return request.path == "/broken"; },
      [&sent](Request) -> std::unique_ptr<RequestBodyHandler> {
        return std::make_unique<IgnoredRequestBodyHandler>(
            Response(200, {}, std::make_unique<BrokenBody>(), [&sent](bool complete) { sent.set_value(complete); }));
      }));
  const auto response = Get("/broken");
  ASSERT_TRUE(response);
  // The status can still change to 502, so nothing of the 200 answer may have left before the body
  // failed.
  EXPECT_EQ(response->status, 502);
  EXPECT_EQ(response->body.find("half"), std::string::npos);
  // The callback is told false although the client did get an answer, because that was not the
  // answer it belongs to. get() waits until the callback has run.
  EXPECT_FALSE(sent.get_future().get()) << "the answer's own send never happened";
  ExpectStillServing();
}

TEST_F(ServerTest, HeadsUpToTheQueueLimitAreAnsweredAndLargerOnes431) {
  struct HeadCase {
    size_t padding;
    int status;
  };
  // The numbers are the length of the cookie alone; the request line and the other headers come on
  // top. A head with 15000 bytes of it still passes, one with 20000 does not.
  for (const HeadCase wanted : {HeadCase{5000, 200}, HeadCase{8000, 200}, HeadCase{15000, 200}, HeadCase{20000, 431}}) {
    const auto response = Get("/alive", "Cookie: " + std::string(wanted.padding, 'c') + "\r\n");
    ASSERT_TRUE(response) << wanted.padding;
    EXPECT_EQ(response->status, wanted.status) << wanted.padding;
  }
  ExpectStillServing();
}

TEST(ServerBodyBudget, ABodyThatWouldOutgrowTheBudgetIs503AndEveryBodyGivesItsShareBack) {
  // One body may have 1 MiB, but the bodies held at one time may have only 100 KiB together, so
  // the budget is reached long before the single limit.
  HTTPCore core(0, ServerLimits{1 << 20, 100 * 1024});
  core.AddProcessor(FieldEcho());
  auto post = [&](size_t valueBytes) {
    const std::string form = "name=" + std::string(valueBytes, 'a');
    return Exchange(core.server.GetPort(),
                    "POST /form HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: " +
                        std::to_string(form.size()) + "\r\n\r\n" + form);
  };
  // At 200 KiB the body is within its own limit, so the refusal is 503 for lack of room and not
  // 413 for its size.
  const auto refused = post(200 * 1024);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  // Three rounds of 80 KiB make 240 KiB. They fit into the budget of 100 KiB only if each round
  // gives its share back, and the first also needs what the refused body had taken.
  for (int round = 0; round < 3; ++round) {
    const auto accepted = post(80 * 1024);
    ASSERT_TRUE(accepted) << round;
    EXPECT_EQ(accepted->status, 200) << round;
    // The echo wraps the value in "name=" and ";", 6 bytes more than the 81920 sent.
    EXPECT_EQ(accepted->body.size(), std::string("name=;").size() + 80 * 1024) << round;
  }
}

TEST(ServerBodyBudget, AFormsFieldsHoldTheirBodysShareUntilTheAnswerIsMade) {
  HTTPCore core(0, ServerLimits{1 << 20, 100 * 1024});
  core.AddProcessor(FieldEcho());
  // The first promise tells the test that the callback has its fields, the second keeps the
  // callback waiting. A promise can be set only once, so "/held" may be requested only once.
  std::promise<void> answering;
  std::promise<void> release;
  core.AddProcessor(std::make_shared<LambdaProcessor>([](const Request& request) { return request.path == "/held"; },
                                                      [&](Request) -> std::unique_ptr<RequestBodyHandler> {
                                                        return std::make_unique<CachingRequestBodyHandler>(
                                                            [&](std::map<std::string, std::string> fields) {
                                                              answering.set_value();
                                                              release.get_future().wait();
                                                              return TextResponse(
                                                                  200, {}, std::to_string(fields["name"].size()));
                                                            },
                                                            std::vector<std::string>{});
                                                      }));
  auto post = [&](LoopbackClient& client, const char* path) {
    // Two of these bodies need 160 KiB, more than the budget of 100 KiB, while one fits.
    const std::string form = "name=" + std::string(80 * 1024, 'a');
    client.Send(std::string("POST ") + path +
                " HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form);
  };
  LoopbackClient holding(core.server.GetPort());
  post(holding, "/held");
  answering.get_future().wait();
  // The first body is gone by now, but the fields made of it are still there.
  LoopbackClient refused(core.server.GetPort());
  post(refused, "/form");
  const auto turnedAway = refused.ReadResponse();
  ASSERT_TRUE(turnedAway);
  EXPECT_EQ(turnedAway->status, 503);
  // Must come before the held answer is read, as the callback does not return without it.
  release.set_value();
  const auto held = holding.ReadResponse();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, std::to_string(80 * 1024));
  // The same form that was refused before is now accepted, so the share came back once the held
  // answer was made.
  LoopbackClient after(core.server.GetPort());
  post(after, "/form");
  const auto accepted = after.ReadResponse();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
}

TEST_F(ServerTest, AProcessorRemovedInFlightFinishesItsRequest) {
  // The handler and the test share these four locals by reference. The handler must be finished
  // before they go out of scope, which answer.get() ensures below.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  auto slow = std::make_shared<LambdaProcessor>(
      [](const Request& request) { return request.path == "/slow"; },
      [&](Request) -> std::unique_ptr<RequestBodyHandler> {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can see entered and later set released. The
        // predicate covers the case that the signal comes before the wait.
        changed.wait(lock, [&] { return released; });
        return std::make_unique<IgnoredRequestBodyHandler>(TextResponse(200, {}, "done"));
      });
  // Observes the processor without keeping it alive.
  std::weak_ptr<Processor> watch = slow;
  core.AddProcessor(slow);
  // Get blocks until the answer is there, so it needs a thread of its own while this one removes
  // the processor.
  auto answer = std::async(std::launch::async, [this] { return Get("/slow"); });
  {
    std::unique_lock lock(mutex);
    // Without this wait the processor might be removed before the request found it, and the answer
    // would be 404.
    changed.wait(lock, [&] { return entered; });
  }
  core.RemoveProcessor(slow);
  slow.reset();
  // The chain and the test have both let go, so the request in progress is what still owns the
  // processor.
  EXPECT_FALSE(watch.expired());
  // Other requests go on meanwhile, and the removed processor takes no new one.
  ExpectStillServing();
  EXPECT_EQ(Get("/slow")->status, 404);
  {
    std::lock_guard lock(mutex);
    // Releases the handler under the mutex, so that the change cannot slip in between its check
    // and its wait.
    released = true;
    changed.notify_all();
  }
  const auto response = answer.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "done");
}

// The pool threads that are done with a callback, counted while a test
// listens; static, as a pool thread may still announce one as the test ends.
struct CallbackEndCount {
  std::mutex mutex;
  std::condition_variable changed;
  int ended = 0;
};
CallbackEndCount callbackEnds;

void CountCallbackEnd(void*) {
  {
    std::lock_guard lock(callbackEnds.mutex);
    ++callbackEnds.ended;
  }
  // Notified after the lock is released, so the woken test does not run straight into a mutex that
  // is still held.
  callbackEnds.changed.notify_all();
}

// The pool is given the address of this hook, so it is static and stays valid even for a thread
// that is late with its report.
const ThreadpoolCallbackEndedHook kCountCallbackEnds{&CountCallbackEnd, nullptr};

class CallbackEnds {
 public:
  CallbackEnds() {
    {
      // The count is cleared before the hook is installed; the other way round, an end reported in
      // between would be lost.
      std::lock_guard lock(callbackEnds.mutex);
      callbackEnds.ended = 0;
    }
    SetThreadpoolCallbackEndedForTesting(&kCountCallbackEnds);
  }
  // Takes the hook out again, so callbacks of later tests are not counted.
  ~CallbackEnds() { SetThreadpoolCallbackEndedForTesting(nullptr); }
  // Until `count` callbacks have ended since the count began; false only when that never comes.
  bool WaitFor(int count) {
    std::unique_lock lock(callbackEnds.mutex);
    // The count may already be past the wanted number, hence >= and not ==. The time limit turns a
    // missing callback into a failed test instead of one that hangs.
    return callbackEnds.changed.wait_for(lock, std::chrono::seconds(60), [&] { return callbackEnds.ended >= count; });
  }
};

// A client that asks again only once answered, by a thread that is done with
// its request, finds the next receive waiting on the thread that answered it:
// no other thread is woken to wait instead.
TEST_F(ServerTest, OneClientsRequestsInTurnAreServedOnOneThread) {
  // Only the serving thread's return hands the receive on.
  struct EndlessKeepGrace {
    // The setting is global to the pool, so the replaced value is kept and put back when the test
    // ends, also when an ASSERT leaves early.
    DWORD replaced = SetThreadpoolKeepGraceForTesting(3'600'000);
    ~EndlessKeepGrace() { SetThreadpoolKeepGraceForTesting(replaced); }
  } endless;
  std::mutex mutex;
  std::vector<std::thread::id> servedOn;
  core.AddProcessor(std::make_shared<LambdaProcessor>([](const Request& request) { return request.path == "/who"; },
                                                      [&](Request) -> std::unique_ptr<RequestBodyHandler> {
                                                        // Requests may be handled on different threads, so
                                                        // the list needs the lock even though the client
                                                        // sends one at a time.
                                                        std::lock_guard lock(mutex);
                                                        servedOn.push_back(std::this_thread::get_id());
                                                        return std::make_unique<IgnoredRequestBodyHandler>(
                                                            TextResponse(200, {}, "me"));
                                                      }));
  CallbackEnds ends;
  LoopbackClient client(Port());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(client.Send("GET /who HTTP/1.1\r\nHost: test\r\n\r\n"));
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    // The client must have its answer before the wait for the thread, as the callback ends only
    // after sending it.
    ASSERT_EQ(response->body, "me");
    // The answer leaves before its thread returns: on a busy machine a thread
    // still returning from the last request would take the next receive the
    // moment it is kept, where a client a moment slower finds it kept.
    ASSERT_TRUE(ends.WaitFor(i + 1));
  }
  std::lock_guard lock(mutex);
  // The first request is received by the thread the server started with,
  // whose pool then had no idle thread to keep the next receive for: another
  // thread takes it. From then on that one serves, where handing each receive
  // on would switch every time.
  int moves = 0;
  // Counts the changes between neighbours: threads A, B, B, B make one move, while A, B, A, B make
  // three.
  for (size_t i = 1; i < servedOn.size(); ++i) moves += servedOn[i] != servedOn[i - 1];
  EXPECT_LE(moves, 1);
}

TEST_F(ServerTest, OnSentLearnsThatTheAnswerLeft) {
  std::promise<bool> sent;
  core.AddProcessor(std::make_shared<LambdaProcessor>([](const Request& request) { return request.path == "/notify"; },
                                                      [&sent](Request) -> std::unique_ptr<RequestBodyHandler> {
                                                        return std::make_unique<IgnoredRequestBodyHandler>(Response(
                                                            200, {}, std::make_unique<quvo::FullStringStreamable>("n"),
                                                            [&sent](bool ok) { sent.set_value(ok); }));
                                                      }));
  ASSERT_TRUE(Get("/notify"));
  // The client may have the whole answer before the callback has run, so get() waits for it rather
  // than testing a flag.
  EXPECT_TRUE(sent.get_future().get());
}

TEST_F(ServerTest, MissingHandlerBodyOrAThrowingFinishIsAnsweredWithServerError) {
  // Three ways to end up without an answer: Handle returns no handler, the answer has no body
  // object, and Finish throws because there is no callback to call. The client sees the same plain
  // 500 for each, with no detail of the cause.
  core.AddProcessor(std::make_shared<LambdaProcessor>(
      [](const Request& request) { return request.path == "/nohandler"; }, [](Request) { return nullptr; }));
  core.AddProcessor(std::make_shared<LambdaProcessor>([](const Request& request) { return request.path == "/nobody"; },
                                                      [](Request) -> std::unique_ptr<RequestBodyHandler> {
                                                        return std::make_unique<IgnoredRequestBodyHandler>(
                                                            Response(200, {}, nullptr, {}));
                                                      }));
  core.AddProcessor(std::make_shared<LambdaProcessor>([](const Request& request) { return request.path == "/throws"; },
                                                      [](Request) -> std::unique_ptr<RequestBodyHandler> {
                                                        return std::make_unique<CachingRequestBodyHandler>(
                                                            nullptr, std::vector<std::string>{});
                                                      }));
  for (const char* path : {"/nohandler", "/nobody", "/throws"}) {
    const auto response = Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 500) << path;
    EXPECT_EQ(response->body, "Server Error") << path;
  }
}

TEST_F(ServerTest, AHeadRequestGetsTheHeadOnly) {
  LoopbackClient client(Port());
  client.Send("HEAD /alive HTTP/1.1\r\nHost: test\r\n\r\nGET /alive HTTP/1.1\r\nHost: test\r\n\r\n");
  // The length describes the body that a GET would get, here the 3 bytes of "yes". The client has
  // to know that none follows, or it would take the next answer's first bytes for it.
  const auto head = client.ReadResponse(/*headOnly=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.at("content-length"), "3");
  const auto next = client.ReadResponse();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "yes");
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores, and it must be unique in the suite.
struct HostileRequest {
  const char* name;
  std::string bytes;
};

class HostileRequests : public ServerTest, public ::testing::WithParamInterface<HostileRequest> {};

TEST_P(HostileRequests, AreAnsweredOrDroppedWithoutHarm) {
  core.AddProcessor(FieldEcho());
  {
    LoopbackClient client(Port());
    client.Send(GetParam().bytes);
    // An incomplete request would otherwise leave the server waiting for more. Once the sending
    // side is closed it can finish, and ReadToEnd gets to the end of the connection.
    client.ShutdownSending();
    const std::string answer = client.ReadToEnd();
    // Dropping the connection without a word is accepted, but whatever is sent must begin as a
    // proper status line.
    if (!answer.empty()) {
      EXPECT_EQ(answer.compare(0, 9, "HTTP/1.1 "), 0) << answer;
    }
  }
  // Asked on a new connection, as the first one is closed by now.
  ExpectStillServing();
}

// Each entry runs as a test of its own with a fresh server. The cases cover missing or broken
// heads, lengths that are no valid count, a length together with chunking, a chunked body without
// a form type, heads that are very long or have 500 fields, and escapes that decode to zero or to
// line ends. Binary input is built with an explicit length of 8, because it begins with a zero
// byte.
INSTANTIATE_TEST_SUITE_P(
    Requests, HostileRequests,
    ::testing::Values(
        HostileRequest{"Empty", ""}, HostileRequest{"Binary", std::string("\0\x01\x02\xff\r\n\r\n", 8)},
        HostileRequest{"NoHeadEnd", "GET / HTTP/1.1\r\nHost: x\r\n"},
        HostileRequest{"ZeroInPath", "GET /alive%00.html HTTP/1.1\r\nHost: x\r\n\r\n"},
        HostileRequest{"DotDot", "GET /../../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"},
        HostileRequest{"LengthNotANumber", "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n"},
        HostileRequest{"NegativeLength", "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n"},
        HostileRequest{"LengthAndChunked",
                       "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "0\r\n\r\n"},
        HostileRequest{"Chunked",
                       "POST /form HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "5\r\nname=\r\n0\r\n\r\n"},
        HostileRequest{"HugeHeader", "GET / HTTP/1.1\r\nX: " + std::string(40000, 'x') + "\r\n\r\n"},
        HostileRequest{"ManyHeaders",
                       [] {
                         // Built in a lambda that is called on the spot, since the list of values
                         // has no room for a loop.
                         std::string request = "GET /alive HTTP/1.1\r\n";
                         for (int i = 0; i < 500; ++i) request += "X-" + std::to_string(i) + ": 1\r\n";
                         return request + "\r\n";
                       }()},
        HostileRequest{"BadMultipart",
                       "POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                       "boundary=zz\r\nContent-Length: 20\r\n\r\n--zz\r\n\r\n\r\n--zz--\r\n"},
        HostileRequest{"HeaderInjectionInQuery", "GET /alive?x=%0d%0aSet-Cookie:%20a HTTP/1.1\r\nHost: x\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string RunCurl(const std::string& arguments) {
  // The command goes through a shell, so callers must quote their arguments themselves. With -i
  // the answer's head is part of the output, which the checks rely on, and the time limit keeps a
  // silent server from blocking the test.
  return platform::httpapi::testing::CommandOutput("curl -s -i --max-time 20 " + arguments + " 2>/dev/null");
}

TEST_F(ServerTest, CurlGetsNotFoundAndPostsAForm) {
  // A machine without curl skips this test instead of failing it.
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  core.AddProcessor(FieldEcho());
  const std::string base = "http://127.0.0.1:" + std::to_string(Port());
  const std::string notFound = RunCurl(base + "/missing");
  EXPECT_NE(notFound.find("HTTP/1.1 404 Not Found"), std::string::npos) << notFound;
  EXPECT_NE(notFound.find("Cache-Control: no-cache"), std::string::npos) << notFound;

  // The quotes keep '&' and the space away from the shell, and --data-urlencode escapes them, so
  // they arrive as part of the value and not as a separator. The echo lists n before text because
  // it goes by name, although text was sent first.
  const std::string posted = RunCurl("--data-urlencode 'text=a&b c' -d n=1 " + base + "/form");
  EXPECT_NE(posted.find("HTTP/1.1 200 OK"), std::string::npos) << posted;
  EXPECT_NE(posted.find("n=1;text=a&b c;"), std::string::npos) << posted;
}

}  // namespace
}  // namespace HTTP
