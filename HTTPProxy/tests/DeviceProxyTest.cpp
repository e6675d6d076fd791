// The proxy over a driver client, the client standing in for the driver and
// joined to a simulated interface.

#include "HTTPProxy/DeviceProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"
#include "DriverCommon/Client/tests/SimulatedInterfaceLink.h"
#include "HTTP/StreamableReader.h"
#include "WDM/public/ControlRecords.h"
#include "platform/clock/TestClock.h"

namespace HTTPProxy {
namespace {

class DeviceProxyTest : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so no test runs against a proxy that
  // was never started on an open client.
  void SetUp() override {
    ASSERT_TRUE(client_->Open());
    proxy_.Start(*client_);
  }

  // Finish blocks until the head of an answer has come or the request has failed. The handler is a
  // temporary that is gone on return, so the body must stay readable without it.
  static HTTP::Response Get(ForwarderProcessor& forwarder, HTTP::HeaderMap headers = {}) {
    return forwarder.Handle(HTTP::Request{"GET", "/datastore", {}, std::move(headers)})->Finish();
  }

  // Time stands still: only an answer or the interface's stopping ends a request.
  platform::TestClock clock_;
  platform::ScopedProcessClock useTestClock_{clock_};
  std::shared_ptr<driver_testing::FakeDriver> driver_ = std::make_shared<driver_testing::FakeDriver>();
  DeviceProxy proxy_{kClientTypeHTTP};
  // Hands out proxy_'s address as the context for ClientEvent, so proxy_ has to be declared above
  // it and outlive it.
  std::unique_ptr<NetIOServiceClient> client_ = driver_->Factory()(NetIOService{1, SimulatedInterfaceLink::kUid},
                                                                   kClientTypeHTTP, &proxy_, &DeviceProxy::ClientEvent,
                                                                   HTTPResponseDelivery::kReaderThread);
  // Delivers until it is gone, before the client and the proxy.
  SimulatedInterfaceLink link_{driver_};
};

TEST_F(DeviceProxyTest, RequestsGoOutAsCommand128AndTheirAnswersComeBack) {
  HTTP::Response response = Get(*proxy_.Forwarder());
  ASSERT_EQ(response.status, 200);
  EXPECT_FALSE(quvo::ReadAll(*response.body).bytes.empty());
  EXPECT_GT(link_.Commands(), 0);
}

TEST_F(DeviceProxyTest, AForwarderKeptBeyondStopSendsNothingAndFailsAtOnce) {
  std::shared_ptr<ForwarderProcessor> kept = proxy_.Forwarder();
  proxy_.Stop();
  // Counted after Stop, so that anything Stop itself sends is not taken for the late request's.
  const int commands = link_.Commands();
  EXPECT_EQ(Get(*kept).status, 500);
  EXPECT_EQ(link_.Commands(), commands);
}

TEST_F(DeviceProxyTest, TheInterfaceStoppingFailsTheRequestWaitingForIt) {
  HTTP::Response first = Get(*proxy_.Forwarder());
  const std::string* version = HTTP::FindHeader(first.headers, "ETag");
  ASSERT_NE(version, nullptr);
  // The version just received is still the tree's, so the server holds the request open. It needs
  // its own thread because Finish would block this one.
  auto held = std::async(std::launch::async, [&] { return Get(*proxy_.Forwarder(), {{"If-None-Match", *version}}); });
  // Without this wait the stopping event could overtake the request, and there would be no held
  // request for it to fail.
  ASSERT_TRUE(link_.interface().server().WaitForHeldPolls(1, std::chrono::seconds(10)));
  ASSERT_TRUE(driver_->SendEvent(kAdapterStopping));
  EXPECT_EQ(held.get().status, 500);
}

}  // namespace
}  // namespace HTTPProxy
