// The HTTP proxy across real processes: this test is the user program with
// its own driver clients, `kernelhost` runs the driver and the simulated
// interfaces. One kernel host serves the whole binary, because a program has
// one service host for its life.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "DriverCommon/DataStore/JsonTree.h"
#include "DriverCommon/Client/NetIOServicePnP.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/testing/ClientProxy.h"
#include "WDM/public/ClientRecords.h"
#include "platform/clock/TestClock.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/testing/SharedFileMappings.h"
#include "testing/KernelHostProcess.h"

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
  // Everything reported once `count` services were seen (what there is after 20 s).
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

// The kernel host and the program's service watch live as long as the test
// program, as a program's would: one service host serves it for its life.
class ProxyHost : public ::testing::Environment {
 public:
  void SetUp() override {
    root = new platform::ScopedTestRoot;
    // Slot 1 is the PCI Express interface, slot 2 one on another bus.
    host = new KernelHostProcess(tessaro_testing::BuiltKernelHost(), root->Path(),
                                 {tessaro_testing::kPciInterface, tessaro_testing::kUsbInterface});
    ASSERT_TRUE(host->IsReady());
    loop = new WorkLoopThread2;
    loop->Start();
    ASSERT_NE(nullptr, loop->Loop());
    services = new ServiceList;
    services->EnableNotifications(true, loop->Loop());
    for (const NetIOService& service : services->Take(2)) {
      if (service.UID().rfind(kRackUidPrefix, 0) == 0) pcie = service;
      if (service.UID().rfind(kUsbRackUidPrefix, 0) == 0) usb = service;
    }
  }
  void TearDown() override {
    delete services;
    delete loop;
    delete host;
    delete root;
  }

  static constexpr const char* kRackUidPrefix = "0001f2fffe";
  static constexpr const char* kUsbRackUidPrefix = "0001f2fffd";
  static inline platform::ScopedTestRoot* root = nullptr;
  static inline KernelHostProcess* host = nullptr;
  static inline WorkLoopThread2* loop = nullptr;
  static inline ServiceList* services = nullptr;
  static inline NetIOService pcie;
  static inline NetIOService usb;
};

const ::testing::Environment* const kProxyHost = ::testing::AddGlobalTestEnvironment(new ProxyHost);

class ProxyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_ && host_->IsReady());
    ASSERT_NE(0u, pcie_.ServiceId()) << "the PCI Express interface reports its identifier";
  }

  KernelHostProcess* const host_ = ProxyHost::host;
  const NetIOService& pcie_ = ProxyHost::pcie;

  // An open proxy of `clientType` to the PCI Express interface.
  std::unique_ptr<HTTPProxy::ClientProxy> OpenProxy(std::uint32_t clientType = kClientTypeHTTP) {
    auto proxy = std::make_unique<HTTPProxy::ClientProxy>(pcie_, clientType);
    EXPECT_TRUE(proxy->Open());
    return proxy;
  }

  static Answer Get(HTTPProxy::DeviceProxy& proxy, const std::string& path, HTTP::HeaderMap headers = {}) {
    return Finish(*Start(proxy, "GET", path, std::move(headers)));
  }

  // Writes one datastore value as text, with the password given.
  static Answer Post(HTTPProxy::DeviceProxy& proxy, const std::string& key, const std::string& text,
                     const std::string& password = HTTPProxy::DatastorePassword()) {
    return Finish(*Start(proxy, "POST", "/datastore/" + key, {{HTTPProxy::kDatastorePasswordHeader, password}},
                         {{HTTPProxy::kDatastoreValueField, HTTPProxy::DatastoreValueJson(text)}}));
  }

  static std::string ETagOf(const Answer& answer) {
    const std::string* tag = HTTP::FindHeader(answer.headers, "ETag");
    return tag ? *tag : std::string();
  }

  // The string value at `key` in a datastore answer ("" when absent).
  static std::string ValueIn(const Answer& answer, const std::string& key) {
    const JsonTree tree = ParseJson(answer.body);
    const char* text = json_string_value(json_object_get(tree.get(), key.c_str()));
    return text ? text : "";
  }

};


TEST_F(ProxyEndToEnd, DatastoreComesBackAsJsonWithItsVersion) {
  auto proxy = OpenProxy();
  const Answer answer = Get(*proxy, "/datastore");
  EXPECT_EQ(200, answer.status);
  EXPECT_FALSE(answer.bodyFailed);
  EXPECT_FALSE(ETagOf(answer).empty());
  const JsonTree tree = ParseJson(answer.body);
  ASSERT_NE(nullptr, tree) << answer.body;
  EXPECT_NE(nullptr, json_object_get(tree.get(), ("avb/" + pcie_.UID() + "/cfg/0/current_sampling_rate").c_str()))
      << "the interface's own identifier names its clock";
}

// The answers come through a ring in the program's memory that the driver
// writes from its completion paths: the program cutting the ring's file short
// is refused, and the answers come on.
TEST_F(ProxyEndToEnd, AnAnswerRingsFileCannotBeCutShortUnderTheDriver) {
  // The ring's slots and the page of its write index.
  constexpr std::uint64_t kRingBytes = HTTPResponseRing::kSlots * HTTPResponseRing::kSlotSize + 0x1000;
  auto proxy = OpenProxy();
  ASSERT_EQ(200, Get(*proxy, "/datastore").status);
  int cut = 0;
  for (const auto& mapping : platform::ipc::testing::SharedFileMappings(getpid())) {
    if (mapping.file.find("memory-") == std::string::npos || mapping.end - mapping.start != kRingBytes) continue;
    EXPECT_EQ(EPERM, platform::ipc::testing::CutToNothing(getpid(), mapping)) << mapping.file;
    ++cut;
  }
  EXPECT_GT(cut, 0) << "no answer ring among the program's shared files";
  const Answer answer = Get(*proxy, "/datastore");
  EXPECT_EQ(200, answer.status);
  EXPECT_FALSE(answer.bodyFailed);
  EXPECT_TRUE(host_->IsRunning());
}

TEST_F(ProxyEndToEnd, UsbInterfaceReportsItsSerialNumberAndAnswersThroughItsBulkPipes) {
  const NetIOService& usb = ProxyHost::usb;
  ASSERT_NE(0u, usb.ServiceId()) << "the USB interface reports its identifier";
  EXPECT_EQ(16u, usb.UID().size());
  HTTPProxy::ClientProxy proxy(usb, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());
  const Answer answer = Get(proxy, "/datastore");
  EXPECT_EQ(200, answer.status);
  EXPECT_FALSE(answer.bodyFailed);
  const JsonTree tree = ParseJson(answer.body);
  ASSERT_NE(nullptr, tree) << answer.body;
  EXPECT_NE(nullptr, json_object_get(tree.get(), ("avb/" + usb.UID() + "/cfg/0/current_sampling_rate").c_str()));
}

TEST_F(ProxyEndToEnd, UsbCommandPipeRecoversFromAStalledReply) {
  HTTPProxy::ClientProxy proxy(ProxyHost::usb, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());
  ASSERT_EQ("ok", host_->Command("usb-fault 2 stall"));
  // The stalled reply's command times out; what follows is answered again.
  Get(proxy, "/datastore");
  const Answer answer = Get(proxy, "/datastore");
  EXPECT_EQ(200, answer.status) << answer.body;
  EXPECT_FALSE(answer.bodyFailed);
}

TEST_F(ProxyEndToEnd, LongPollIsReleasedByAWriteFromAnotherClient) {
  auto http = OpenProxy(kClientTypeHTTP);
  auto kern = OpenProxy(kClientTypeKernel);
  const std::string version = ETagOf(Get(*http, "/datastore"));
  ASSERT_FALSE(version.empty());
  auto poll = Start(*http, "GET", "/datastore", {{"If-None-Match", version}});
  auto released = std::async(std::launch::async, [&] { return Finish(*poll); });
  ASSERT_EQ("ok", host_->Command("http-held 1 1")) << "the interface holds the poll while unchanged";

  const Answer write = Post(*kern, "host/os", "Linux \"end to end\"");
  EXPECT_TRUE(write.status == 200 || write.status == 204) << write.status << " " << write.body;
  const Answer changed = released.get();
  EXPECT_EQ(200, changed.status);
  EXPECT_NE(version, ETagOf(changed));
  EXPECT_EQ("Linux \"end to end\"", ValueIn(changed, "host/os")) << "the quoted text arrives as written";
}

TEST_F(ProxyEndToEnd, WrongPasswordIsRefusedAndChangesNothing) {
  auto proxy = OpenProxy();
  const Answer before = Get(*proxy, "/datastore");
  const Answer refused = Post(*proxy, "host/os", "intruder", "not-the-password");
  EXPECT_EQ(403, refused.status);
  const Answer after = Get(*proxy, "/datastore");
  EXPECT_EQ(ETagOf(before), ETagOf(after));
  EXPECT_NE("intruder", ValueIn(after, "host/os"));
}

TEST_F(ProxyEndToEnd, ClosingTheProxyFailsTheRequestItWasWaitingFor) {
  HTTPProxy::ClientProxy proxy(pcie_, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());
  // A poll of the unchanged datastore, held by the interface, so only the close can end it in time.
  const std::string version = ETagOf(Get(proxy, "/datastore"));
  ASSERT_FALSE(version.empty());
  auto handler = Start(proxy, "GET", "/datastore", {{"If-None-Match", version}});
  auto answer = std::async(std::launch::async, [&] { return Finish(*handler); });
  ASSERT_EQ("ok", host_->Command("http-held 1 1")) << "the interface holds the request";
  proxy.Close();
  ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(5))) << "not held for the poll's wait";
  EXPECT_EQ(500, answer.get().status);
  EXPECT_TRUE(host_->IsRunning());
  // The interface still holds the closed proxy's poll: a write answers it, so
  // no later test finds a poll held that is not its own.
  auto kern = OpenProxy(kClientTypeKernel);
  const Answer write = Post(*kern, "host/os", "Linux");
  EXPECT_TRUE(write.status == 200 || write.status == 204) << write.status << " " << write.body;
}

TEST_F(ProxyEndToEnd, RequestsThroughAClosedProxyFailAtOnce) {
  HTTPProxy::ClientProxy proxy(pcie_, kClientTypeHTTP);
  auto handler = Start(proxy, "GET", "/datastore");
  const Answer answer = Finish(*handler);
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ("Could not communicate with the device, bad context", answer.body);
}

TEST_F(ProxyEndToEnd, FaultsGoToPluggedInterfacesOfEitherBusAndBadCommandsAreRefused) {
  EXPECT_EQ("ok", host_->Command("http-fault 1 dribble 0 1"));
  EXPECT_EQ("ok", host_->Command("http-fault 2 dribble 0 0")) << "the USB interface's HTTP side";
  for (const char* line : {"http-fault 1 none-of-them 0", "http-fault 9 abort 0", "http-fault x abort 0", "http-fault 1 abort",
                           "http-fault 1 dribble 0 -5"}) {
    EXPECT_EQ("error", host_->Command(line).substr(0, 5)) << line;
  }
  EXPECT_EQ("ok", host_->Command("http-fault 1 dribble 0 0")) << "the last fault set is the one that counts";
}

TEST_F(ProxyEndToEnd, AudioSourcesGoToInterfacesOfEitherBusAndBadLinesAreRefused) {
  EXPECT_EQ("ok", host_->Command("source 1 0 sine 1000 0.5"));
  EXPECT_EQ("ok", host_->Command("source 1 0 silence"));
  EXPECT_EQ("ok", host_->Command("source 2 0 silence")) << "the USB interface's inputs";
  for (const char* line : {"source 1 0 bogus", "source 2 0 bogus", "source 9 0 silence", "source x 0 silence"}) {
    EXPECT_EQ("error", host_->Command(line).substr(0, 5)) << line;
  }
}

// A fault in the interface's next answer, and what the program must see.
struct FaultCase {
  const char* name;
  const char* fault;  // http-fault arguments after the slot
  int status;
  bool bodyCut;
};

class ProxyFaults : public ProxyEndToEnd, public ::testing::WithParamInterface<FaultCase> {};

// The datastore answer takes two packets, so a fault in packet 0 can spoil the
// head and one in packet 1 only the body.
TEST_P(ProxyFaults, BrokenAnswerEndsCleanlyAndEverythingKeepsServing) {
  auto proxy = OpenProxy();
  ASSERT_GT(Get(*proxy, "/datastore").body.size(), 4068u) << "the answer needs two packets";
  ASSERT_EQ("ok", host_->Command(std::string("http-fault 1 ") + GetParam().fault));
  const Answer broken = Get(*proxy, "/datastore");
  EXPECT_EQ(GetParam().status, broken.status) << broken.body;
  EXPECT_EQ(GetParam().bodyCut, broken.bodyFailed);
  if (broken.status == 500) {
    EXPECT_EQ("Could not communicate with the device, bad context", broken.body);
  }

  const Answer next = Get(*proxy, "/datastore");
  EXPECT_EQ(200, next.status);
  EXPECT_FALSE(next.bodyFailed);
  EXPECT_TRUE(host_->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProxyFaults,
    ::testing::Values(FaultCase{"ChecksumInHead", "checksum 0", 500, false},
                      FaultCase{"ChecksumInBody", "checksum 1", 200, true},
                      FaultCase{"SequenceGapInBody", "gap 1", 200, true},
                      FaultCase{"DuplicatedFirstPacket", "duplicate 0", 200, true},
                      FaultCase{"AbortWithTheHead", "abort 0", 200, true},
                      FaultCase{"AbortInBody", "abort 1", 200, true},
                      FaultCase{"SlowDribble", "dribble 0 5", 200, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Plugs a second PCI Express interface of its own and pulls it while a request waits.
TEST_F(ProxyEndToEnd, PulledInterfaceFailsItsPendingRequestAtOnceAndTheHostServesOn) {
  const std::string plugged = host_->Command("plug pcie");
  ASSERT_EQ("ok", plugged.substr(0, 2)) << plugged;
  NetIOService second;
  for (const NetIOService& service : ProxyHost::services->Take(3)) {
    if (service.ServiceId() != pcie_.ServiceId() && service.UID().rfind(ProxyHost::kRackUidPrefix, 0) == 0) {
      second = service;
    }
  }
  ASSERT_NE(0u, second.ServiceId());
  HTTPProxy::ClientProxy proxy(second, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());
  const std::string version = ETagOf(Get(proxy, "/datastore"));
  auto poll = Start(proxy, "GET", "/datastore", {{"If-None-Match", version}});
  auto held = std::async(std::launch::async, [&] { return Finish(*poll); });
  ASSERT_EQ("ok", host_->Command("http-held " + plugged.substr(3) + " 1")) << "the interface holds the poll";

  EXPECT_EQ("ok", host_->Command("unplug " + plugged.substr(3)));
  ASSERT_EQ(std::future_status::ready, held.wait_for(std::chrono::seconds(5))) << "not held for the full wait";
  EXPECT_EQ(500, held.get().status);
  auto first = OpenProxy();
  EXPECT_EQ(200, Get(*first, "/datastore").status) << "the other interface still answers";
}

// The interface falls silent after the first packet of its answer: the
// program gives up after its 15 s (on this program's clock) with the 500 or,
// once the head was in, a cut body, and the interface serves on.
TEST_F(ProxyEndToEnd, SilenceBeyondTheWaitEndsTheAnswerCleanly) {
  platform::TestClock clock;
  platform::ScopedProcessClock useClock(clock);
  auto proxy = OpenProxy();
  ASSERT_EQ("ok", host_->Command("http-fault 1 silence 1"));
  auto silenced = std::async(std::launch::async, [&] { return Get(*proxy, "/datastore"); });
  while (silenced.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (clock.WaitForSleepers(1, std::chrono::milliseconds(10))) clock.AdvanceMilliseconds(15'000);
  }
  const Answer answer = silenced.get();
  if (answer.status == 500) {
    EXPECT_EQ("Could not communicate with the device, bad context", answer.body);
  } else {
    EXPECT_EQ(200, answer.status);
    EXPECT_TRUE(answer.bodyFailed);
  }
  const Answer next = Get(*proxy, "/datastore");
  EXPECT_EQ(200, next.status);
  EXPECT_FALSE(next.bodyFailed);
  EXPECT_TRUE(host_->IsRunning());
}

}  // namespace
