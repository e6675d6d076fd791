// An interface's HTTP answers on the rig as a user starts it (scripts/rig with
// the PCI Express interface: the kernel host, the web server and the settings
// service): many large answers under way at once all come whole, and a
// service restarted while another program holds a client of its type (as a
// take holds one for its engine watch) is answered at once: the answers go to
// the client that asked, not to the first of its type.

#include <gtest/gtest.h>
#include <jansson.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AVBAudioService/tests/ServiceProcess.h"
#include "DriverCommon/Client/NetIOServiceClient.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/testing/ClientProxy.h"
#include "HTTPServer/tests/ServiceProcess.h"
#include "WDM/public/ClientRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/RigProcess.h"
#include "tools/common/EngineWatch.h"
#include "tools/common/InterfaceChoice.h"

namespace {

namespace fs = std::filesystem;
using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::RawResponse;
using tessaro_testing::ChildProcess;

constexpr auto kPatience = std::chrono::seconds(60);
// An answer the interface has at once comes well within this on a loaded
// machine; the proxy gives up on a missing one only after 15 s.
constexpr auto kAtOnce = std::chrono::seconds(5);
constexpr char kNamePath[] = "ext/ibank/0/ch/0/name";

fs::path Control() { return fs::path(std::getenv("TESSARO_BUILD_DIR")) / "kernelhost/kernelhost-ctl"; }

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The string at `key` of a datastore answer; none when the body is no JSON object or lacks it.
std::optional<std::string> StringIn(const std::string& body, const std::string& key) {
  std::unique_ptr<json_t, decltype(&json_decref)> tree(json_loadb(body.data(), body.size(), 0, nullptr), json_decref);
  const char* text = json_string_value(json_object_get(tree.get(), key.c_str()));
  return text ? std::optional<std::string>(text) : std::nullopt;
}

struct TimedAnswer {
  std::optional<RawResponse> response;
  std::chrono::steady_clock::duration took;
};

TimedAnswer Get(int port, const std::string& target) {
  const auto start = std::chrono::steady_clock::now();
  auto response = Exchange(port, httpserver_testing::GetRequest(target));
  return {std::move(response), std::chrono::steady_clock::now() - start};
}

class ProxyAnswersOnTheRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.WaitFor("Control pages: http://127.0.0.1:" + std::to_string(port_) + "/", 1, kPatience))
        << rig_.Output();
    ASSERT_TRUE(ServiceLog().WaitForRunning(kPatience)) << rig_.Output();
    const tools::InterfaceList list = tools::ListInterfaces();
    ASSERT_EQ(1u, list.interfaces.size()) << list.problem;
    service_ = NetIOService(list.interfaces[0].serviceId);
    uid_ = service_.UID();
    ASSERT_TRUE(WaitUntilServed()) << rig_.Output();
  }

  // The pid of the `start`th start of a service the rig keeps.
  pid_t ServicePid(const std::string& name, int start) {
    const std::string text = "rig: " + name + " started (pid ";
    if (!rig_.WaitFor(text, start, kPatience)) return 0;
    return std::atoi(rig_.Occurrences(text)[start - 1].c_str());
  }
  // Kills a service of the rig and waits until the rig has started it again.
  void Restart(const std::string& name) {
    const pid_t first = ServicePid(name, 1);
    ASSERT_GT(first, 0) << rig_.Output();
    kill(first, SIGKILL);
    ASSERT_GT(ServicePid(name, 2), 0) << rig_.Output();
  }

  // Whether the web server lists the interface among those it forwards to
  // (looked at again whenever it logs, a start included).
  bool WaitUntilServed() {
    FolderEvents logs(root_.Path() / "logs");
    return logs.WaitUntil(
        [&] {
          try {
            const auto list = Exchange(port_, httpserver_testing::GetRequest("/connected_devices"));
            return list && list->status == 200 && list->body.find(uid_) != std::string::npos;
          } catch (const std::exception&) {
            return false;  // not listening yet
          }
        },
        kPatience);
  }

  platform::ScopedTestRoot root_;
  const int port_ = tessaro_testing::FreePort();
  tessaro_testing::RigProcess rig_{root_.Path(), port_, {"pcie"}};
  NetIOService service_;
  std::string uid_;
};

// Each read takes over 200 packets; eight of them are more than one ring of
// the web server's client holds.
TEST_F(ProxyAnswersOnTheRig, EightReadsOfALargeDatastoreAtOnceAllComeWhole) {
  const std::string value(900'000, 'v');
  {
    HTTPProxy::ClientProxy proxy(service_, kClientTypeTemporary);
    ASSERT_TRUE(proxy.Open());
    auto write = proxy.Forwarder()->Handle(
        HTTP::Request{"POST",
                      "/datastore/" + std::string(kNamePath),
                      {},
                      {{HTTPProxy::kDatastorePasswordHeader, HTTPProxy::DatastorePassword()}}});
    write->HandleField(HTTPProxy::kDatastoreValueField, HTTPProxy::DatastoreValueJson(value));
    const HTTP::Response written = write->Finish();
    quvo::ReadAll(*written.body);
    ASSERT_TRUE(written.status == 200 || written.status == 204) << written.status;
  }
  std::vector<std::future<TimedAnswer>> reads;
  for (int i = 0; i < 8; ++i) {
    reads.push_back(std::async(std::launch::async, [&] { return Get(port_, "/" + uid_ + "/datastore"); }));
  }
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const TimedAnswer answer = reads[i].get();
    ASSERT_TRUE(answer.response.has_value()) << "read " << i << " got no answer";
    EXPECT_EQ(200, answer.response->status) << "read " << i << ": " << answer.response->body.substr(0, 200);
    const std::optional<std::string> read = StringIn(answer.response->body, kNamePath);
    EXPECT_TRUE(read && *read == value) << "read " << i << " came with " << answer.response->body.size()
                                        << " bytes, not whole";
  }
}

// The settings service's datastore answers reach it, not the take's engine
// watch: a rate set afterwards reaches the engine at once.
TEST_F(ProxyAnswersOnTheRig, ARateSetAfterTheSettingsServiceRestartedBesideAnEngineWatchReachesTheEngine) {
  tools::EngineWatch watch(service_, kClientTypeKernel);
  ASSERT_TRUE(watch.Open());
  ServiceLog log;
  Restart("TessaroService");
  ASSERT_TRUE(log.WaitUntil(
      [&] {
        const std::string text = ReadWhole(root_.Path() / "logs" / "TessaroService.log");
        return text.find("settings service running") != text.rfind("settings service running");
      },
      kPatience))
      << rig_.Output();
  for (const std::uint32_t rate : {96000u, 44100u}) {
    const fs::path output = root_.Path() / "rate.out";
    ChildProcess set(Control(), {"rate", "1", std::to_string(rate)}, output);
    EXPECT_EQ(0, set.WaitAtMost(kPatience).value_or(-2)) << ReadWhole(output) << rig_.Output();
    EXPECT_TRUE(watch.WaitUntil(
        [&](const AudioEngineProperties& engine) { return engine.fCurrentSamplingRate == std::int32_t(rate); },
        kAtOnce))
        << rate << " Hz never reached the engine";
  }
}

// The restarted web server's answers reach it, not the other program's
// 'HTTP' client: pages and datastore reads of the interface are answered at once.
TEST_F(ProxyAnswersOnTheRig, PagesAreAnsweredAfterTheWebServerRestartedBesideAnotherHttpClient) {
  auto other = NetIOServiceClient::Create(service_, kClientTypeHTTP, nullptr,
                                          [](void*, std::uint32_t, const void*, std::uint32_t) {});
  ASSERT_TRUE(other->Open());
  Restart("TessaroHTTPServer");
  ASSERT_TRUE(WaitUntilServed()) << rig_.Output();
  for (const std::string& target : {"/" + uid_ + "/index.html", "/" + uid_ + "/datastore"}) {
    for (int i = 0; i < 3; ++i) {
      const TimedAnswer answer = Get(port_, target);
      ASSERT_TRUE(answer.response.has_value()) << target;
      EXPECT_EQ(200, answer.response->status) << target << ": " << answer.response->body.substr(0, 200);
      EXPECT_LT(answer.took, kAtOnce) << target;
    }
  }
}

}  // namespace
