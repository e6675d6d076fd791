// The HTTP proxy across real processes: this test is the user program with
// its own driver clients, `kernelhost` runs the driver and the simulated
// interfaces. One kernel host serves the whole binary, because a program has
// one service host for its life.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "DriverCommon/NetIOServicePnP.h"
#include "DriverCommon/WorkLoopThread.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DeviceProxy.h"
#include "WDM/ClientRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "tests/KernelHostProcess.h"

namespace {

using tessaro_testing::KernelHostProcess;

struct Answer {
  int status = 0;
  HTTP::HeaderMap headers;
  std::string body;
  bool bodyFailed = false;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Sends one request through a proxy's forwarder, fields and all.
std::unique_ptr<HTTP::RequestBodyHandler> Start(HTTPProxy::DeviceProxy& proxy, const std::string& method,
                                                const std::string& path, HTTP::HeaderMap headers = {},
                                                const Fields& fields = {}) {
  auto handler = proxy.Forwarder()->Handle(HTTP::Request{method, path, {}, std::move(headers)});
  for (const auto& [name, value] : fields) handler->HandleField(name, value);
  return handler;
}

Answer Finish(HTTP::RequestBodyHandler& handler) {
  HTTP::Response response = handler.Finish();
  quvo::ReadAllResult body = quvo::ReadAll(*response.body);
  return Answer{response.status, std::move(response.headers), std::move(body.bytes), body.failed};
}

// The device services present once the first scan has seen `count` of them.
class ServiceList : public NetIOServicePnP {
 public:
  ~ServiceList() override { EnableNotifications(false, nullptr); }
  void ServiceAdded(const NetIOService& service) override {
    std::lock_guard lock(mutex_);
    services_.push_back(service);
    changed_.notify_all();
  }
  void ServiceRemoved(const NetIOService&) override {}
  std::vector<NetIOService> Take(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return services_.size() >= count; });
    return services_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NetIOService> services_;
};

class ProxyEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new platform::ScopedTestRoot;
    // Slot 1 is the PCI Express interface, slot 2 one on another bus.
    host_ = new KernelHostProcess(tessaro_testing::BuiltKernelHost(), root_->Path(),
                                  {tessaro_testing::kPciInterface, tessaro_testing::kUsbInterface});
    ASSERT_TRUE(host_->IsReady());
  }
  static void TearDownTestSuite() {
    delete host_;
    delete root_;
  }
  void SetUp() override {
    loop_.Start();
    ASSERT_NE(nullptr, loop_.Loop());
    services_.EnableNotifications(true, loop_.Loop());
    auto found = services_.Take(1);
    ASSERT_FALSE(found.empty());
    service_ = found.front();
  }

  static platform::ScopedTestRoot* root_;
  static KernelHostProcess* host_;
  WorkLoopThread2 loop_;
  ServiceList services_;
  NetIOService service_;
};

platform::ScopedTestRoot* ProxyEndToEnd::root_ = nullptr;
KernelHostProcess* ProxyEndToEnd::host_ = nullptr;

TEST_F(ProxyEndToEnd, ClosingTheProxyFailsTheRequestItWasWaitingFor) {
  HTTPProxy::DeviceProxy proxy(service_, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());
  auto handler = Start(proxy, "GET", "/datastore");
  auto answer = std::async(std::launch::async, [&] { return Finish(*handler); });
  proxy.Close();
  ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(10))) << "not held for the full wait";
  EXPECT_EQ(500, answer.get().status);
  EXPECT_TRUE(host_->IsRunning());
}

TEST_F(ProxyEndToEnd, RequestsThroughAClosedProxyFailAtOnce) {
  HTTPProxy::DeviceProxy proxy(service_, kClientTypeHTTP);
  auto handler = Start(proxy, "GET", "/datastore");
  const Answer answer = Finish(*handler);
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ("Could not communicate with the device, bad context", answer.body);
}

TEST_F(ProxyEndToEnd, FaultsGoOnlyToPciExpressInterfacesAndBadCommandsAreRefused) {
  EXPECT_EQ("ok", host_->Command("http-fault 1 dribble 0 1"));
  for (const char* line : {"http-fault 1 none-of-them 0", "http-fault 2 abort 0", "http-fault 9 abort 0", "http-fault x abort 0", "http-fault 1 abort",
                           "http-fault 1 dribble 0 -5"}) {
    EXPECT_EQ("error", host_->Command(line).substr(0, 5)) << line;
  }
  EXPECT_EQ("ok", host_->Command("http-fault 1 dribble 0 0")) << "the last fault set is the one that counts";
}

}  // namespace
