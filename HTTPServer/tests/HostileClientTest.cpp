// The real service program against clients that any host on the network could
// be: one that never reads its answers, a crowd of long polls, and heads heavy
// with cookies (bodies sent slowly are tried beside an interface, whose pages
// take them). Each must
// cost only its own connection, never the answers of everyone else.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HTTPServer/tests/ServiceProcess.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/httpapi/testing/StalledClient.h"
#include "platform/threadpool/ThreadPool.h"
#include "testing/FolderEvents.h"

namespace {

namespace fs = std::filesystem;
using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::LoopbackClient;
using platform::httpapi::testing::StalledClient;

constexpr std::size_t kHeldRequests = 4;
constexpr auto kPatience = std::chrono::seconds(30);

// The count of threads the service's pool last announced in its log; -1 before any.
long AnnouncedPoolThreads(const std::string& log) {
  const std::string marker = "thread pool: ";
  const std::size_t at = log.rfind(marker);
  return at == std::string::npos ? -1 : std::stol(log.substr(at + marker.size()));
}

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(kThreadpoolAnnounceVariable, "1", 1);
    // Held threads never retire, however soon idle ones do: the pool is seen
    // shrinking back a second after the polls end, not the system's five.
    setenv(kThreadpoolRetireVariable, "1000", 1);
    service_ = std::make_unique<tessaro_testing::ChildProcess>(
        httpserver_testing::BuiltServiceProgram(),
        std::vector<std::string>{"--port", "0", "--held-requests", std::to_string(kHeldRequests)});
    port_ = httpserver_testing::WaitForServedPort(root_.Path(), *service_);
    ASSERT_NE(0, port_);
    ASSERT_EQ(200, GetStartPage().status);
  }
  void TearDown() override {
    if (service_) {
      EXPECT_EQ(0, service_->Stop());
    }
  }

  platform::httpapi::testing::RawResponse Get(const std::string& target, const std::string& headers = "") {
    const auto answer =
        Exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
    return answer.value_or(platform::httpapi::testing::RawResponse{});
  }
  platform::httpapi::testing::RawResponse GetStartPage() { return Get("/"); }

  void ExpectStartPageAnswersPromptly(int times) { httpserver_testing::ExpectPromptAnswers(port_, "/", times); }

  long PoolThreads() const { return AnnouncedPoolThreads(httpserver_testing::ServiceLog(root_.Path())); }
  // Waits for the service's pool to announce a count of threads that `holds`.
  bool WaitForPool(const std::function<bool(long threads)>& holds) const {
    FolderEvents logs(root_.Path() / "logs");
    return logs.WaitUntil([&] { return holds(PoolThreads()); }, kPatience);
  }
  fs::path Pages() const { return root_.Path() / "Program Files" / "Quvo" / "Tessaro" / "www"; }

  platform::ScopedTestRoot root_;
  std::unique_ptr<tessaro_testing::ChildProcess> service_;
  int port_ = 0;
};

TEST_F(HostileClientTest, AClientThatPipelinesAndNeverReadsHoldsUpNoOneElse) {
  // Far more answer bytes than any socket buffers hold, so the service's send
  // to this client must wait.
  std::ofstream(Pages() / "large.bin", std::ios::binary) << std::string(1 << 20, 'x');
  StalledClient stalled(port_);
  ASSERT_TRUE(stalled.Connected());
  std::string pipeline;
  for (int i = 0; i < 64; ++i) {
    pipeline += "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  ASSERT_TRUE(stalled.SendWhatFits(pipeline));
  ASSERT_TRUE(stalled.WaitForAnswerBytes(kPatience)) << "the service began to answer";

  ExpectStartPageAnswersPromptly(20);
  const auto list = Get("/connected_devices");
  EXPECT_EQ(200, list.status);
}

TEST_F(HostileClientTest, HeldPollsPastTheLimitAreTurnedAwayAndThePoolShrinksBackAfterwards) {
  const auto first = Get("/connected_devices");
  ASSERT_EQ(200, first.status);
  const std::string version = first.headers.at("etag");
  const long idleThreads = PoolThreads();
  ASSERT_GT(idleThreads, 0);

  std::vector<std::unique_ptr<LoopbackClient>> polls;
  for (std::size_t i = 0; i < 2 * kHeldRequests; ++i) {
    polls.push_back(std::make_unique<LoopbackClient>(port_));
    polls.back()->Send("GET /connected_devices HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + version + "\r\n\r\n");
  }
  ASSERT_TRUE(WaitForPool([](long threads) { return threads >= static_cast<long>(kHeldRequests); }))
      << PoolThreads();
  ExpectStartPageAnswersPromptly(10);

  // Every poll ends: those past the limit at once, the held ones after their wait.
  int turnedAway = 0;
  int notModified = 0;
  for (auto& poll : polls) {
    const auto answer = poll->ReadResponse();
    ASSERT_TRUE(answer.has_value());
    if (answer->status == 503) {
      ++turnedAway;
      EXPECT_EQ("1", answer->headers.at("retry-after"));
    } else {
      EXPECT_EQ(304, answer->status);
      ++notModified;
    }
  }
  EXPECT_EQ(static_cast<int>(kHeldRequests), turnedAway);
  EXPECT_EQ(static_cast<int>(kHeldRequests), notModified);
  polls.clear();
  EXPECT_TRUE(WaitForPool([&](long threads) { return threads <= idleThreads; }))
      << PoolThreads() << " threads, " << idleThreads << " when idle";
}

TEST_F(HostileClientTest, HeadsWithKilobytesOfCookiesAreAnsweredUpToTheHeadLimit) {
  struct HeadCase {
    std::size_t cookieBytes;
    int status;
  };
  for (const HeadCase wanted : {HeadCase{4 * 1024, 200}, HeadCase{8 * 1024, 200}, HeadCase{20 * 1024, 431}}) {
    const auto answer = Get("/", "Cookie: session=" + std::string(wanted.cookieBytes, 'c') + "\r\n");
    EXPECT_EQ(wanted.status, answer.status) << wanted.cookieBytes;
  }
  ExpectStartPageAnswersPromptly(3);
}

}  // namespace
