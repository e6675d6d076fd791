// The web server service beside the kernel host with a simulated interface,
// held by hundreds of clients that any host on the network could be: ones that
// pipeline requests and never read an answer, ones that send their bodies a
// byte at a time, and a crowd of held list polls. Meanwhile a well-behaved
// client's requests for a control page and for an interface's page are all
// answered promptly, and once the crowd has gone the service's threads and
// resident memory are back near what they were before it came.

#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HTTPServer/tests/ServiceProcess.h"
#include "HTTPServer/tests/ServiceRigTest.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/httpapi/testing/StalledClient.h"
#include "platform/threadpool/ThreadPool.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"
#include "testing/ResidentMemory.h"

namespace {

namespace fs = std::filesystem;
using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::LoopbackClient;
using platform::httpapi::testing::RawResponse;
using platform::httpapi::testing::StalledClient;
using tessaro_testing::KernelHostProcess;

constexpr int kAttackers = 200;
constexpr auto kPatience = std::chrono::seconds(60);
// What the service's pool may keep beyond its idle count once the crowd has
// gone, and what its resident memory may once it has given the freed memory
// back (every 10 s). Measured after the crowds here: 0 to 2.5 MiB more than
// before in the release build, 3 to 14 MiB in the sanitizer build, whose
// allocator keeps some of what a burst freed by itself; a crowd's memory kept
// for good was 5 MiB in the release build (and 22 MiB after the
// benchmark's larger crowd), and one announced body taken at its word would be
// 32 MiB.
constexpr long kSpareThreads = 4;
constexpr long kAnnouncedBodyKilobytes = 32 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSpareKilobytes = 24 * 1024;
#else
constexpr long kSpareKilobytes = 4 * 1024;
#endif
constexpr int kFloorRequests = 10;

long AnnouncedPoolThreads(const std::string& log) {
  const std::string marker = "thread pool: ";
  const std::size_t at = log.rfind(marker);
  return at == std::string::npos ? -1 : std::stol(log.substr(at + marker.size()));
}

std::string FirstUid(const std::string& list) {
  std::unique_ptr<json_t, decltype(&json_decref)> tree(json_loadb(list.data(), list.size(), 0, nullptr), json_decref);
  const char* uid = json_string_value(json_object_get(json_array_get(tree.get(), 0), "uid"));
  return uid ? uid : "";
}

class WebServerUnderAttack : public httpserver_testing::ServiceRigTest {
 protected:
  static void SetUpTestSuite() {
    setenv(kThreadpoolAnnounceVariable, "1", 1);
    // Threads kept busy by a crowd never retire, however soon idle ones do:
    // each case waits a second, not the system's five, for the pool to shrink back.
    setenv(kThreadpoolRetireVariable, "1000", 1);
    httpserver_testing::LetFreedMemoryGoBack();
    root_ = new platform::ScopedTestRoot;
    host_ = new KernelHostProcess(tessaro_testing::BuiltKernelHost(), root_->Path(), {tessaro_testing::kPciInterface});
    ASSERT_TRUE(host_->IsReady());
    StartService();
    uid_ = WaitForUid();
    std::ofstream(Pages() / "small.txt", std::ios::binary) << std::string(3990, 's');
  }
  void SetUp() override {
    ASSERT_NE(0, port_) << "the service serves";
    ASSERT_FALSE(uid_.empty()) << "the interface is listed";
    // What the well-behaved client sees with nobody else there: the floor
    // its typical answer beside the crowd is held to, on this machine as
    // loaded now.
    for (const std::string& target : Targets()) {
      floors_.push_back(httpserver_testing::MeasureAnswers(port_, target, kFloorRequests));
    }
    idleThreads_ = PoolThreads();
    idleKilobytes_ = tessaro_testing::ResidentKilobytes(service_->Pid());
  }
  // Once the crowd has gone: the pool shrinks back and the memory is given back.
  void TearDown() override {
    EXPECT_TRUE(WaitForPool([this](long threads) { return threads <= idleThreads_ + kSpareThreads; }))
        << PoolThreads() << " threads, " << idleThreads_ << " before";
    // The service's log names each return of freed memory.
    long kilobytes = 0;
    FolderEvents logs(root_->Path() / "logs");
    EXPECT_TRUE(logs.WaitUntil(
        [&] {
          kilobytes = tessaro_testing::ResidentKilobytes(service_->Pid());
          return kilobytes - idleKilobytes_ < kSpareKilobytes;
        },
        kPatience))
        << idleKilobytes_ << " KiB before, " << kilobytes << " after";
    ExpectPromptAnswers(3);
  }

  static std::string WaitForUid() {
    std::string uid;
    FolderEvents logs(root_->Path() / "logs");
    logs.WaitUntil(
        [&] {
          const auto list = Exchange(port_, "GET /connected_devices HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Connection: close\r\n\r\n");
          uid = list ? FirstUid(list->body) : "";
          return !uid.empty();
        },
        kPatience);
    return uid;
  }
  static fs::path Pages() { return root_->Path() / "Program Files" / "Quvo" / "Tessaro" / "www"; }

  // The well-behaved client: a control page and the interface's page. The
  // typical answer may come 100 ms later than with nobody else there, the
  // slowest within a second (the sanitizer build among hundreds of other
  // connections on a busy machine); a client held up by the crowd would wait
  // for as long as the crowd stays.
  std::vector<std::string> Targets() const { return {"/", "/" + uid_ + "/datastore"}; }
  void ExpectPromptAnswers(int times) const {
    constexpr double kMedianOverFloor = 100.0;
    constexpr double kSlowestMilliseconds = 1000.0;
    for (size_t i = 0; i < floors_.size(); ++i) {
      httpserver_testing::ExpectPromptAnswers(port_, Targets()[i], times, kSlowestMilliseconds,
                                              floors_[i].median + kMedianOverFloor);
    }
  }
  // The head of a form of `length` bytes for the interface's channel name,
  // asking to be told when its body is read.
  std::string FormToTheInterface(std::size_t length) const {
    return "POST /" + uid_ +
           "/datastore/ext/ibank/0/ch/0/name HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
  }
  static long PoolThreads() { return AnnouncedPoolThreads(httpserver_testing::ServiceLog(root_->Path())); }
  static bool WaitForPool(const std::function<bool(long threads)>& holds) {
    FolderEvents logs(root_->Path() / "logs");
    return logs.WaitUntil([&] { return holds(PoolThreads()); }, kPatience);
  }

  static inline std::string uid_;
  std::vector<httpserver_testing::AnswerTimes> floors_;
  long idleThreads_ = 0;
  long idleKilobytes_ = 0;
};


TEST_F(WebServerUnderAttack, ClientsThatPipelineAndNeverReadHoldNoThreads) {
  // Far more answer bytes than the sockets between them hold.
  std::string pipeline;
  for (int i = 0; i < 50; ++i) {
    pipeline += "GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (int i = 0; i < kAttackers; ++i) {
    stalled.push_back(std::make_unique<StalledClient>(port_));
    ASSERT_TRUE(stalled.back()->Connected());
    ASSERT_TRUE(stalled.back()->SendWhatFits(pipeline));
  }
  for (auto& client : stalled) {
    ASSERT_TRUE(client->WaitForAnswerBytes(kPatience)) << "the service began to answer each";
  }
  // While the clients still hold their connections, every thread is free
  // again, and everyone else is served as promptly as before they came.
  EXPECT_TRUE(WaitForPool([this](long threads) { return threads <= idleThreads_ + kSpareThreads; }))
      << PoolThreads() << " threads wait for clients that never read, " << idleThreads_ << " before";
  ExpectPromptAnswers(20);
}

TEST_F(WebServerUnderAttack, SlowBodiesAreReadAllAtOnceWithoutAThreadEach) {
  // Requests forwarded to interfaces hold 128 places; those with a body still
  // to come may take half of them, so the interfaces' pages keep the rest.
  constexpr int kReadAtOnce = 64;
  std::vector<std::unique_ptr<LoopbackClient>> slow;
  for (int i = 0; i < kAttackers; ++i) {
    slow.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(slow.back()->Send(FormToTheInterface(32 * 1024 * 1024)));
  }
  // The service asks each for its body once it reads it: then all those asked
  // wait for bytes at once, and none holds a thread while it does.
  std::vector<LoopbackClient*> asked;
  for (auto& client : slow) {
    const auto answer = client->ReadResponse();
    ASSERT_TRUE(answer);
    if (answer->status == 100) {
      asked.push_back(client.get());
    } else {
      EXPECT_EQ(answer->status, 503);
    }
  }
  EXPECT_EQ(asked.size(), static_cast<size_t>(kReadAtOnce));
  // A thread per body would be at least as many threads as bodies; the pool
  // may still have grown for the burst of 200 heads on a loaded machine.
  EXPECT_LT(PoolThreads(), kReadAtOnce) << "threads while " << asked.size() << " bodies are read";
  ExpectPromptAnswers(20);
  // Memory follows the bytes that came, not the 32 MiB each announced.
  EXPECT_LT(tessaro_testing::ResidentKilobytes(service_->Pid()) - idleKilobytes_, kAnnouncedBodyKilobytes);
  // Each is dropped once it falls below the minimum pace, told so when its
  // connection still takes the answer.
  for (LoopbackClient* client : asked) {
    const auto answer = client->ReadResponse();
    if (answer) {
      EXPECT_EQ(answer->status, 400);
    }
  }
}

TEST_F(WebServerUnderAttack, BodiesStillComingHoldNothingOnTheInterface) {
  // The interface assembles at most 64 messages at once, as many as the
  // service reads bodies for an interface's paths at once; a body that reached
  // the interface before it came whole would hold its place there for as long
  // as its client keeps the minimum pace.
  constexpr int kBodies = 64;
  // More than two of the proxy's packets, and far less than the body announced.
  const std::string start = "value=" + std::string(3 * 4096, 'x');
  std::vector<std::unique_ptr<LoopbackClient>> slow;
  for (int i = 0; i < kBodies; ++i) {
    slow.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(slow.back()->Send(FormToTheInterface(1024 * 1024)));
    const auto asked = slow.back()->ReadResponse();
    ASSERT_TRUE(asked && asked->status == 100) << "body " << i << " is read";
    ASSERT_TRUE(slow.back()->Send(start));
  }
  ExpectPromptAnswers(20);
}

TEST_F(WebServerUnderAttack, AnnouncedBodiesOnPathsThatTakeNoneAreAnsweredWithoutWaitingForThem) {
  for (const std::string& target : {std::string("/"), std::string("/nowhere"), "/" + uid_ + "/update/progress"}) {
    std::vector<std::unique_ptr<LoopbackClient>> announcing;
    for (int i = 0; i < kAttackers / 4; ++i) {
      announcing.push_back(std::make_unique<LoopbackClient>(port_));
      ASSERT_TRUE(announcing.back()->Send("POST " + target +
                                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nj"));
    }
    ExpectPromptAnswers(5);
    for (auto& client : announcing) {
      const auto answer = client->ReadResponse();
      ASSERT_TRUE(answer) << target;
      EXPECT_NE(answer->status, 200) << target;
      EXPECT_NE(answer->status, 503) << target << ": answered without a place to read the body";
    }
  }
}

TEST_F(WebServerUnderAttack, HeldListPollsLeaveTheInterfacesPagesAnswering) {
  const auto list = Exchange(port_, "GET /connected_devices HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(list && list->status == 200);
  const std::string version = list->headers.at("etag");
  constexpr int kHeldPolls = 128;  // the service's own limit of held polls
  std::vector<std::unique_ptr<LoopbackClient>> polls;
  for (int i = 0; i < kHeldPolls; ++i) {
    polls.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(polls.back()->Send("GET /connected_devices HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + version +
                                   "\r\n\r\n"));
  }
  ASSERT_TRUE(WaitForPool([&](long threads) { return threads >= kHeldPolls; })) << PoolThreads();
  ExpectPromptAnswers(20);
  for (auto& poll : polls) {
    const auto answer = poll->ReadResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 304);
  }
}

}  // namespace
