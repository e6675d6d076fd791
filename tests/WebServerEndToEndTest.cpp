// The web server service against the real kernel host: the kernel host runs
// the driver with a simulated PCI Express interface (and a USB one beside it
// where a case plugs one), the service program runs
// beside it in the same root, and the test asks over real HTTP and through a
// headless browser. One kernel host and one service serve the whole binary.

#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HTTPProxy/DatastorePassword.h"
#include "HTTPServer/tests/ServiceProcess.h"
#include "HTTPServer/tests/ServiceRigTest.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "testing/KernelHostProcess.h"
#include "tests/WebDriverSession.h"

namespace {

namespace fs = std::filesystem;
using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::RawResponse;
using tessaro_testing::KernelHostProcess;
using tessaro_testing::kPciInterface;
using tessaro_testing::WebDriverSession;
using Uids = std::vector<std::string>;

// A channel name of the interface's first input bank: a plain text anyone may set.
constexpr char kEditedKey[] = "ext/ibank/0/ch/0/name";

// Owns one jansson value.
using Json = std::unique_ptr<json_t, decltype(&json_decref)>;
Json Parse(const std::string& text) { return Json(json_loadb(text.data(), text.size(), 0, nullptr), json_decref); }

Uids UidsIn(const RawResponse& list) {
  Uids uids;
  Json tree = Parse(list.body);
  std::size_t index;
  json_t* entry;
  json_array_foreach(tree.get(), index, entry) {
    const char* uid = json_string_value(json_object_get(entry, "uid"));
    uids.push_back(uid ? uid : "");
  }
  return uids;
}

// The text at `key` in a datastore answer ("" when absent or not text).
std::string TextIn(const RawResponse& datastore, const std::string& key) {
  Json tree = Parse(datastore.body);
  const char* text = json_string_value(json_object_get(tree.get(), key.c_str()));
  return text ? text : "";
}

fs::path ArtifactFolder() {
  const fs::path folder = fs::path(std::getenv("TESSARO_BUILD_DIR")) / "tests" / "web_e2e_test-artifacts";
  fs::create_directories(folder);
  return folder;
}

class WebServerEndToEnd : public httpserver_testing::ServiceRigTest {
 protected:
  static void SetUpTestSuite() {
    root_ = new platform::ScopedTestRoot;
    host_ = new KernelHostProcess(tessaro_testing::BuiltKernelHost(), root_->Path(), {kPciInterface});
    ASSERT_TRUE(host_->IsReady());
    StartService();
  }
  void SetUp() override { ASSERT_NE(0, port_) << "the service serves"; }

  static RawResponse Get(const std::string& target, const std::string& headers = "") {
    const auto answer =
        Exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
    EXPECT_TRUE(answer.has_value()) << target;
    return answer.value_or(RawResponse{});
  }

  // Follows "/connected_devices" by its long poll until `wanted` holds for the
  // identifiers listed (or 30 s have passed); the identifiers last listed.
  static Uids WaitForList(const std::function<bool(const Uids&)>& wanted) {
    std::string version;
    Uids uids;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
      const RawResponse list = Get("/connected_devices", version.empty() ? "" : "If-None-Match: " + version + "\r\n");
      if (list.status == 200) {
        version = list.headers.count("etag") ? list.headers.at("etag") : "";
        uids = UidsIn(list);
        if (wanted(uids)) {
          break;
        }
      } else if (list.status != 304) {
        ADD_FAILURE() << "/connected_devices answered " << list.status;
        break;
      }
    }
    return uids;
  }

  // Follows the interface's datastore by its long poll until `wanted` holds
  // for it (or 30 s have passed).
  static bool DatastoreReaches(const std::string& uid, const std::function<bool(const RawResponse&)>& wanted) {
    std::string version;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
      const RawResponse datastore =
          Get("/" + uid + "/datastore", version.empty() ? "" : "If-None-Match: " + version + "\r\n");
      if (datastore.status == 200) {
        version = datastore.headers.count("etag") ? datastore.headers.at("etag") : "";
        if (wanted(datastore)) {
          return true;
        }
      } else if (datastore.status != 304) {
        return false;
      }
    }
    return false;
  }

  // Whether the service has told the interface of this computer.
  static bool HostInfoWritten(const std::string& uid) {
    return DatastoreReaches(uid, [](const RawResponse& datastore) {
      return TextIn(datastore, "host/os") == "win" && TextIn(datastore, "host/driver_version") == "4.0.9.0067";
    });
  }

  // The identifier listed beside `uid` once two interfaces are listed.
  static std::string SecondUid(const std::string& uid) {
    const Uids two = WaitForList([](const Uids& listed) { return listed.size() == 2; });
    EXPECT_EQ(2u, two.size()) << "a plugged interface joins the held list";
    return two.size() != 2 ? "" : two[0] == uid ? two[1] : two[0];
  }

  static std::string OneUid() {
    const Uids uids = WaitForList([](const Uids& listed) { return listed.size() == 1; });
    return uids.size() == 1 ? uids.front() : "";
  }

  // Plugs one more PCI Express interface; its slot.
  static std::string PlugSecond() {
    const std::string reply = host_->Command(std::string("plug ") + kPciInterface);
    EXPECT_EQ(0u, reply.rfind("ok ", 0)) << reply;
    return reply.size() > 3 ? reply.substr(3) : "";
  }
};

TEST_F(WebServerEndToEnd, InterfacesAreListedAsTheyComeAndGoAndAnswerThroughTheDriver) {
  const std::string uid = OneUid();
  ASSERT_FALSE(uid.empty()) << "the PCI Express interface is listed";

  const RawResponse datastore = Get("/" + uid + "/datastore");
  ASSERT_EQ(200, datastore.status) << datastore.body;
  Json tree = Parse(datastore.body);
  ASSERT_NE(nullptr, tree) << datastore.body;
  EXPECT_NE(nullptr, json_object_get(tree.get(), ("avb/" + uid + "/cfg/0/current_sampling_rate").c_str()))
      << "the answer is the interface's own datastore";

  const std::string slot = PlugSecond();
  const std::string second = SecondUid(uid);
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(HostInfoWritten(uid)) << "the service tells each interface of its host";
  EXPECT_TRUE(HostInfoWritten(second));

  EXPECT_EQ("ok", host_->Command("unplug " + slot));
  EXPECT_EQ(Uids{uid}, WaitForList([&](const Uids& listed) { return listed == Uids{uid}; }));
  EXPECT_EQ(404, Get("/" + second + "/datastore").status) << "a pulled interface's pages go with it";
}

// A USB interface plugged beside the PCI Express one is listed with it, by
// the identifier prefix of its bus, and answers for its own pages.
TEST_F(WebServerEndToEnd, APciExpressAndAUsbInterfaceAreListedTogether) {
  const std::string pcie = OneUid();
  ASSERT_EQ(0u, pcie.rfind("0001f2fffe", 0)) << pcie;
  const std::string reply = host_->Command(std::string("plug ") + tessaro_testing::kUsbInterface);
  ASSERT_EQ(0u, reply.rfind("ok ", 0)) << reply;
  const std::string usb = SecondUid(pcie);
  EXPECT_EQ(0u, usb.rfind("0001f2fffd", 0)) << usb;
  const RawResponse datastore = Get("/" + usb + "/datastore");
  EXPECT_EQ(200, datastore.status) << datastore.body;
  Json tree = Parse(datastore.body);
  EXPECT_NE(nullptr, json_object_get(tree.get(), ("avb/" + usb + "/cfg/0/current_sampling_rate").c_str()))
      << datastore.body;
  EXPECT_EQ("ok", host_->Command("unplug " + reply.substr(3)));
  EXPECT_EQ(Uids{pcie}, WaitForList([&](const Uids& listed) { return listed == Uids{pcie}; }));
}

// An interface that is slow to answer holds up that request alone: a poll of
// its unchanged datastore, which the interface itself says it holds, is in
// flight all the while the server answers other requests; a change answers it.
TEST_F(WebServerEndToEnd, ASlowAnswerFromAnInterfaceDelaysOnlyItsOwnRequest) {
  const std::string uid = OneUid();
  ASSERT_FALSE(uid.empty());
  const RawResponse now = Get("/" + uid + "/datastore");
  ASSERT_EQ(200, now.status);
  ASSERT_EQ(1u, now.headers.count("etag"));
  platform::httpapi::testing::LoopbackClient slow(port_);
  ASSERT_TRUE(slow.Send("GET /" + uid + "/datastore HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " +
                        now.headers.at("etag") + "\r\nConnection: close\r\n\r\n"));
  ASSERT_EQ("ok", host_->Command("http-held 1 1")) << "the interface holds the slow request";
  for (const char* target : {"/", "/connected_devices"}) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(200, Get(target).status) << target;
  }
  ASSERT_EQ("ok", host_->Command("http-held 1 1")) << "the interface held the slow request all the while";
  ASSERT_EQ("ok", host_->Command("rate 1 96000"));
  const auto answered = slow.ReadResponse();
  ASSERT_TRUE(answered);
  EXPECT_EQ(200, answered->status);
  EXPECT_NE(answered->body.find("96000"), std::string::npos) << answered->body;
  EXPECT_EQ("ok", host_->Command("rate 1 48000"));
}

TEST_F(WebServerEndToEnd,
       TheControlPagesListTheInterfaceOpenItsPagesSayWhyAWriteIsRefusedShowTheRateItRunsAndFollowAPlug) {
  if (const std::string missing = WebDriverSession::MissingBrowser(); !missing.empty()) {
    GTEST_SKIP() << "no browser test: " << missing;
  }
  const fs::path artifacts = ArtifactFolder();
  const std::string uid = OneUid();
  ASSERT_FALSE(uid.empty());
  const std::string site = "http://127.0.0.1:" + std::to_string(port_);
  // The browser works in the test's own root: runs side by side never share a profile.
  WebDriverSession browser(root_->Path() / "browser");
  ASSERT_TRUE(browser.IsReady()) << browser.Error();

  ASSERT_TRUE(browser.Navigate(site + "/quvo_avb_list.html")) << browser.Error();
  const std::string oneListed =
      "document.querySelectorAll('a.device').length == 1 && "
      "document.querySelector('a.device').dataset.uid == '" +
      uid + "'";
  ASSERT_TRUE(browser.WaitFor(oneListed)) << browser.Error();
  EXPECT_TRUE(browser.Screenshot(artifacts / "list.png")) << browser.Error();

  // The interface's own page, through the service, the driver and the interface.
  ASSERT_TRUE(browser.Execute("document.querySelector('a.device').click(); return true;")) << browser.Error();
  ASSERT_TRUE(browser.WaitFor("location.pathname == '/" + uid +
                              "/' && "
                              "document.querySelectorAll('#entries tr').length > 0"))
      << browser.Error();
  const std::string row =
      "[...document.querySelectorAll('#entries tr')].find("
      "function (row) { return row.cells[0].textContent == '" +
      std::string(kEditedKey) + "'; })";
  // A write with a wrong password is refused, and the page says why.
  ASSERT_TRUE(browser.Execute("document.getElementById('password').value = 'not it'; const row = " + row +
                              "; row.querySelector('input').value = 'Snare'; row.querySelector('button').click();"
                              " return true;"))
      << browser.Error();
  EXPECT_TRUE(
      browser.WaitFor("document.getElementById('status').textContent == "
                      "'Not saved: the password is missing or wrong (" +
                      std::string(kEditedKey) + ")'"))
      << browser.Error();
  EXPECT_TRUE(browser.Screenshot(artifacts / "interface-refused.png")) << browser.Error();
  ASSERT_TRUE(browser.Execute("document.getElementById('password').value = '" + HTTPProxy::DatastorePassword() +
                              "'; const row = " + row +
                              "; row.querySelector('input').value = 'Kick drum';"
                              " row.querySelector('button').click(); return true;"))
      << browser.Error();
  EXPECT_TRUE(DatastoreReaches(uid, [](const RawResponse& datastore) {
    return TextIn(datastore, kEditedKey) == "Kick drum";
  })) << "the interface keeps the value";
  // The page follows the datastore too; the screenshot shows the value in place.
  EXPECT_TRUE(browser.WaitFor(row + ".querySelector('input').value == 'Kick drum'")) << browser.Error();
  EXPECT_TRUE(browser.Screenshot(artifacts / "interface.png")) << browser.Error();

  // A rate the interface cannot run is refused in words, and the page shows
  // the rate it runs again.
  const std::string ratePath = "avb/" + uid + "/cfg/0/current_sampling_rate";
  const std::string rateRow =
      "[...document.querySelectorAll('#entries tr')].find("
      "function (row) { return row.cells[0].textContent == '" +
      ratePath + "'; })";
  for (const char* rate : {"12345", "0", "-1", "44101", "32000", "384000"}) {
    ASSERT_TRUE(browser.Execute("const row = " + rateRow + "; row.querySelector('input').value = '" + rate +
                                "'; row.querySelector('button').click(); return true;"))
        << browser.Error();
    EXPECT_TRUE(browser.WaitFor("document.getElementById('status').textContent == 'Not saved (400): " + ratePath +
                                ": Bad value: the interface runs at 44100, 48000, 88200, 96000, 176400 or 192000 Hz, "
                                "not at " +
                                rate + " Hz' && " + rateRow + ".querySelector('input').value == '48000'"))
        << rate << ": " << browser.Error();
  }
  EXPECT_TRUE(browser.Screenshot(artifacts / "interface-rate-refused.png")) << browser.Error();
  EXPECT_TRUE(DatastoreReaches(uid, [&](const RawResponse& datastore) {
    return datastore.body.find("\"" + ratePath + "\":48000") != std::string::npos;
  })) << "the interface runs at its rate still";

  // Back on the list, a second interface appears without the page loading again.
  ASSERT_TRUE(browser.Navigate(site + "/quvo_avb_list.html")) << browser.Error();
  ASSERT_TRUE(browser.WaitFor(oneListed)) << browser.Error();
  ASSERT_TRUE(browser.Execute("window.stillTheSamePage = true; return true;")) << browser.Error();
  const std::string slot = PlugSecond();
  EXPECT_TRUE(
      browser.WaitFor("window.stillTheSamePage === true && "
                      "document.querySelectorAll('a.device').length == 2"))
      << browser.Error();
  EXPECT_TRUE(browser.Screenshot(artifacts / "list-two.png")) << browser.Error();
  EXPECT_TRUE(HostInfoWritten(SecondUid(uid)));
  EXPECT_EQ("ok", host_->Command("unplug " + slot));
  EXPECT_TRUE(browser.WaitFor("document.querySelectorAll('a.device').length == 1")) << browser.Error();
}

}  // namespace
