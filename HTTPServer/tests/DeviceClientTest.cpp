// Interfaces reached through their proxy device clients: simulated interfaces
// behind fake drivers.

#include "HTTPServer/HTTPProxyDeviceClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

#include "HTTP/HTTPCore.h"
#include "HTTPServer/tests/AppTesting.h"
#include "HTTPServer/tests/InterfaceLink.h"
#include "hardware/http/testing/DatastoreWait.h"
#include "platform/clock/TestClock.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryString.h"

namespace {

using hardware::http::DatastoreValue;
using httpserver_testing::InterfaceLink;
using platform::httpapi::testing::Exchange;

constexpr char kUid[] = "0001F2FFFE012345";
// Real time a test waits for the application's threads; never reached when the code is right.
constexpr std::chrono::seconds kPatience{10};

void SetPasswordSetting(const std::string& password) {
  platform::registry::RegistryStore store;
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvo\\Tessaro";
  ASSERT_TRUE(store.CreateKey(key));
  ASSERT_TRUE(store.SetValue(key, "DatastorePassword",
                             platform::registry::StringValue(std::u16string(password.begin(), password.end()))));
}

// The application with one link per interface, kept for the test to look into.
class DeviceClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<NetIOServiceClient> MakeClient(const NetIOService& service, std::uint32_t clientType, void* user,
                                                 ClientCallback callback, HTTPResponseDelivery delivery) {
    auto link = std::make_shared<InterfaceLink>(service.UID(), settings);
    link->driver->openSucceeds = !refuseOpen;
    link->pulled = pulled;
    links[service.UID()] = link;
    return link->driver->Factory()(service, clientType, user, callback, delivery);
  }
  std::optional<DatastoreValue> Value(const std::string& path) {
    return links.at(kUid)->interface().datastore().Get(path);
  }
  platform::httpapi::testing::RawResponse Send(const std::string& method, const std::string& target,
                                               const std::string& headers = "") {
    auto answer = Exchange(app->Port(), method + " " + target +
                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(platform::httpapi::testing::RawResponse{});
  }
  platform::httpapi::testing::RawResponse Get(const std::string& target, const std::string& headers = "") {
    return Send("GET", target, headers);
  }
  // The removal cuts off writes still under way, so tests that look at them wait.
  bool WaitForHostInfo() {
    return hardware::http::testing::WaitForValue(links.at(kUid)->interface().datastore(), "host/driver_version",
                                                 std::string(HTTPProxyDeviceClient::kDriverVersion), kPatience);
  }
  bool WaitForHeldPolls(std::size_t count) {
    return links.at(kUid)->interface().server().WaitForHeldPolls(count, kPatience);
  }
  void StartApp() {
    app =
        std::make_unique<httpserver_testing::RunningApp>(HTTPServerSettings{0, root.Path().string()}, devices, clients);
  }

  platform::ScopedTestRoot root;
  hardware::http::InterfaceHttpSettings settings;
  bool refuseOpen = false;
  bool pulled = false;
  std::map<std::string, std::shared_ptr<InterfaceLink>> links;
  httpserver_testing::ScriptedDevices devices;
  HTTPProxyDeviceClients clients{
      [this](const NetIOService& service, std::uint32_t clientType, void* user, ClientCallback callback,
             HTTPResponseDelivery delivery) { return MakeClient(service, clientType, user, callback, delivery); }};
  std::unique_ptr<httpserver_testing::RunningApp> app;
};

TEST_F(DeviceClientTest, AnAppearingInterfaceLearnsTheHostAndServesItsPagesUnderItsIdentifier) {
  StartApp();
  devices.Add({1, kUid});
  const auto answer = Get(std::string("/") + kUid + "/datastore");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.at("content-type"), "application/json");
  ASSERT_TRUE(WaitForHostInfo());
  devices.Remove({1, ""});
  EXPECT_EQ(Value("host/os"), DatastoreValue(std::string("win")));
  EXPECT_EQ(Value("host/driver_version"), DatastoreValue(std::string("4.0.9.0067")));
  EXPECT_EQ(Get(std::string("/") + kUid + "/datastore").status, 404);
}

TEST_F(DeviceClientTest, WritesCarryThePasswordSetting) {
  SetPasswordSetting("granite5530");
  settings.password = "granite5530";
  StartApp();
  devices.Add({1, kUid});
  ASSERT_TRUE(WaitForHostInfo());
  devices.Remove({1, ""});
  EXPECT_EQ(Value("host/os"), DatastoreValue(std::string("win")));
}

TEST_F(DeviceClientTest, AnInterfaceWithAnotherPasswordRefusesTheWrites) {
  settings.password = "granite5530";
  StartApp();
  devices.Add({1, kUid});
  // Both writes answered (refused) before the interface goes.
  ASSERT_TRUE(links.at(kUid)->WaitForAnswers(2, kPatience));
  devices.Remove({1, ""});
  EXPECT_NE(Value("host/os"), DatastoreValue(std::string("win")));
}

TEST_F(DeviceClientTest, APulledInterfaceGoesWithoutWaitingForTheWritesItNeverAnswers) {
  // Time stands still: only the removal can end the writes.
  platform::TestClock clock;
  platform::ScopedProcessClock useTestClock(clock);
  pulled = true;
  StartApp();
  devices.Add({1, kUid});
  devices.Remove({1, ""});
  EXPECT_EQ(Get("/connected_devices").body, "[]");
  EXPECT_EQ(Get(std::string("/") + kUid + "/datastore").status, 404);
  app.reset();
  links.clear();
}

TEST_F(DeviceClientTest, AClientThatCannotOpenAddsNoForwarderAndNoListEntry) {
  refuseOpen = true;
  StartApp();
  devices.Add({1, kUid});
  EXPECT_EQ(Get("/connected_devices").body, "[]");
  EXPECT_EQ(Get(std::string("/") + kUid + "/datastore").status, 404);
}

// The mark that restarts an interface into its update mode comes from the
// update pages alone, which ask for the password first.
TEST_F(DeviceClientTest, NoClientsRequestCarriesTheMarkOfTheRestartIntoUpdateMode) {
  StartApp();
  devices.Add({1, kUid});
  ASSERT_TRUE(WaitForHostInfo());
  std::promise<void> restarted;
  links.at(kUid)->interface().server().SetUpdateModeRequest([&restarted] { restarted.set_value(); });
  const std::string password = "Unsecure-Auth-QUVO: harbor2719\r\n";
  for (const std::string& headers : {std::string("QUVO-Header: proxy\r\n"), "QUVO-Header: proxy\r\n" + password,
                                     "quvo-header: other\r\n" + password}) {
    EXPECT_EQ(Send("POST", std::string("/") + kUid + "/servicetype", headers).status, 400) << headers;
  }
  EXPECT_EQ(Send("GET", std::string("/") + kUid + "/datastore", "QUVO-Header: proxy\r\n").status, 400);
  EXPECT_EQ(Send("POST", std::string("/") + kUid + "/update/servicetype", password).status, 200);
  EXPECT_EQ(restarted.get_future().wait_for(kPatience), std::future_status::ready);
}

// A page of another site may send a simple POST without asking first, with
// the password every user of the interface was told; the web server refuses
// such writes from their head, as it does those without the password.
TEST_F(DeviceClientTest, AWriteFromAPageOfAnotherOriginOrWithoutThePasswordNeverReachesTheInterface) {
  StartApp();
  devices.Add({1, kUid});
  ASSERT_TRUE(WaitForHostInfo());
  const std::string target = std::string("/") + kUid + "/datastore/ext/ibank/1/name";
  const std::string password = "Unsecure-Auth-QUVO: harbor2719\r\n";
  const auto form = [](const std::string& value) {
    const std::string body = "json=%7B%22value%22%3A%22" + value + "%22%7D";
    return "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const struct {
    const char* name;
    std::string headers;
    int status;
  } cases[] = {
      {"a page of another site", "Origin: http://evil.example\r\n" + password + form("evil"), 403},
      {"a page of no origin", "Origin: null\r\n" + password + form("evil"), 403},
      {"this page over https", "Origin: https://127.0.0.1\r\n" + password + form("evil"), 403},
      {"no password", form("evil"), 401},
      {"a wrong password", "Unsecure-Auth-QUVO: harbor2718\r\n" + form("evil"), 401},
      {"no page", password + form("tool"), 204},
      {"this service's page", "Origin: http://127.0.0.1\r\n" + password + form("page"), 204},
  };
  for (const auto& c : cases) {
    const auto answer =
        Exchange(app->Port(), "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + c.headers);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    if (c.status != 204) {
      EXPECT_NE(Value("ext/ibank/1/name"), DatastoreValue(std::string("evil"))) << c.name;
    }
  }
  EXPECT_EQ(Value("ext/ibank/1/name"), DatastoreValue(std::string("page")));
  EXPECT_EQ(Get(std::string("/") + kUid + "/datastore", "Origin: http://evil.example\r\n").status, 200)
      << "reading is not changing";
}

TEST_F(DeviceClientTest, ValuesAreEscapedIntoTheirJsonField) {
  auto core = std::make_shared<HTTPCore>(0);
  auto link = std::make_shared<InterfaceLink>(kUid, settings);
  {
    HTTPProxyDeviceClient client(core, {1, kUid}, link->driver->Factory(), std::make_shared<SharedForwardedPlaces>(1));
    ASSERT_TRUE(client.Open());
    client.Serve();
    EXPECT_TRUE(client.SetDatastoreValue("ext/ibank/1/name", "a\"b\\c"));
  }
  EXPECT_EQ(link->interface().datastore().Get("ext/ibank/1/name"), DatastoreValue(std::string("a\"b\\c")));
}

// Each request an interface holds keeps one of the server's threads, so they
// take places from a limit of their own, apart from the server's long polls.
TEST_F(DeviceClientTest, RequestsTheInterfaceHoldsAreBoundedByTheServersLimit) {
  platform::TestClock clock;
  platform::ScopedProcessClock useTestClock(clock);
  settings.pollWaitMilliseconds = 3'600'000;
  HTTPServerSettings limited{0, root.Path().string()};
  limited.maxHeldRequests = 4;
  app = std::make_unique<httpserver_testing::RunningApp>(limited, devices, clients);
  devices.Add({1, kUid});
  ASSERT_TRUE(WaitForHostInfo());
  const std::string datastore = std::string("/") + kUid + "/datastore";
  const std::string poll = "If-None-Match: " + Get(datastore).headers.at("etag") + "\r\n";
  std::vector<std::future<platform::httpapi::testing::RawResponse>> polls;
  for (std::size_t i = 0; i < limited.maxHeldRequests; ++i) {
    polls.push_back(std::async(std::launch::async, [&] { return Get(datastore, poll); }));
  }
  ASSERT_TRUE(WaitForHeldPolls(limited.maxHeldRequests));

  const auto refused = Get(datastore, poll);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.count("retry-after"), 1u);
  EXPECT_EQ(Get("/servicetype").status, 200) << "the server's own pages still answer";
  // The polls have places of their own: the interface's pages and writes keep
  // theirs. The write's change ends the polls, and their places come back.
  EXPECT_EQ(Get(datastore).status, 200);
  const std::string write = "json=%7B%22value%22%3A%22moved%22%7D";
  EXPECT_EQ(Send("POST", datastore + "/ext/ibank/1/name",
                 "Unsecure-Auth-QUVO: harbor2719\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: " +
                     std::to_string(write.size()) + "\r\n\r\n" + write)
                .status,
            204);
  for (auto& held : polls) {
    EXPECT_EQ(held.get().status, 200);
  }
  EXPECT_EQ(Get(datastore, poll).status, 200);
  app.reset();
  links.clear();
}

// Uploads still coming hold their places for as long as their clients keep
// the minimum pace; they take at most a quarter of the shared places, so the
// settings writes and the page loads keep theirs.
TEST_F(DeviceClientTest, SlowUploadsLeavePlacesForSettingsWritesAndPages) {
  HTTPServerSettings limited{0, root.Path().string()};
  limited.maxHeldRequests = 4;
  app = std::make_unique<httpserver_testing::RunningApp>(limited, devices, clients);
  devices.Add({1, kUid});
  ASSERT_TRUE(WaitForHostInfo());
  const std::string head = "POST /" + std::string(kUid) +
                           "/datastore/ext/ibank/1/name HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Unsecure-Auth-QUVO: harbor2719\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  const std::string uploadHead = head + "Expect: 100-continue\r\nContent-Length: 1048576\r\n\r\n";
  platform::httpapi::testing::LoopbackClient upload(app->Port());
  ASSERT_TRUE(upload.Send(uploadHead));
  ASSERT_EQ(upload.ReadResponse()->status, 100) << "its body is being read";
  platform::httpapi::testing::LoopbackClient another(app->Port());
  ASSERT_TRUE(another.Send(uploadHead));
  EXPECT_EQ(another.ReadResponse()->status, 503) << "a quarter of the places is taken";
  const std::string write = "json=%7B%22value%22%3A%22w%22%7D";
  EXPECT_EQ(Exchange(app->Port(),
                     head + "Content-Length: " + std::to_string(write.size()) + "\r\nConnection: close\r\n\r\n" + write)
                ->status,
            204);
  EXPECT_EQ(Get(std::string("/") + kUid + "/datastore").status, 200);
}

TEST_F(DeviceClientTest, RemovingAnInterfaceEndsTheRequestsWaitingForIt) {
  // Time stands still: only the removal can end the held request.
  platform::TestClock clock;
  platform::ScopedProcessClock useTestClock(clock);
  settings.pollWaitMilliseconds = 3'600'000;
  StartApp();
  devices.Add({1, kUid});
  // The version moves no more once the host information is written.
  ASSERT_TRUE(WaitForHostInfo());
  const std::string version = Get(std::string("/") + kUid + "/datastore").headers.at("etag");
  auto held = std::async(std::launch::async, [&] {
    return Get(std::string("/") + kUid + "/datastore", "If-None-Match: " + version + "\r\n");
  });
  ASSERT_TRUE(WaitForHeldPolls(1));
  devices.Remove({1, ""});
  const auto answer = held.get();
  EXPECT_NE(answer.status, 200);
  EXPECT_NE(answer.status, 304);
  // The interfaces wait on the test clock: they go before it does.
  app.reset();
  links.clear();
}

// The interface goes after each packet of a multi-packet answer in turn: the
// client gets the whole answer or a failed request, never a cut one as whole.
TEST_F(DeviceClientTest, AnAnswerCutWhenTheInterfaceGoesIsNeverSentAsWhole) {
  StartApp();
  devices.Add({1, kUid});
  ASSERT_TRUE(WaitForHostInfo());
  const std::string request =
      std::string("GET /") + kUid + "/datastore HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // The interface holds the host information before it answers the write that
  // brought it: a whole exchange first lets that answer through, so that the
  // packets counted, and cut, are the request's own.
  auto settle = [&] {
    const auto settled = Exchange(app->Port(), request);
    return settled && settled->status == 200;
  };
  ASSERT_TRUE(settle());
  const int before = links.at(kUid)->Answers();
  const auto whole = Exchange(app->Port(), request);
  ASSERT_TRUE(whole && whole->status == 200);
  const int packets = links.at(kUid)->Answers() - before;
  ASSERT_GE(packets, 3) << "an answer of several packets";
  devices.Remove({1, ""});

  for (int cut = 0; cut < packets; ++cut) {
    SCOPED_TRACE(cut);
    devices.Add({1, kUid});
    ASSERT_TRUE(WaitForHostInfo());
    ASSERT_TRUE(settle());
    const std::shared_ptr<InterfaceLink> link = links.at(kUid);
    const int sent = link->Answers();
    link->CutAfter(cut);
    auto answer = std::async(std::launch::async, [&] { return Exchange(app->Port(), request); });
    ASSERT_TRUE(link->WaitForAnswers(sent + packets, kPatience));
    devices.Remove({1, ""});
    const auto got = answer.get();
    if (got && got->status == 200) {
      EXPECT_EQ(got->body.size(), whole->body.size()) << "a 200 carries the whole answer";
    } else if (got) {
      // Gone before the answer's head came through: 500; after it: 502.
      EXPECT_TRUE(got->status == 500 || got->status == 502) << got->status;
    }
  }
  app.reset();
  links.clear();
}

}  // namespace
