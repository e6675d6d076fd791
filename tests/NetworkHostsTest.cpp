// Two computers on one link, each running the kernel host, the web server and
// its own mDNS daemon: each finds the other's interfaces under "/devices",
// follows them as they come and go, and lists what other announcers publish.

#include <gtest/gtest.h>
#include <jansson.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "HTTPServer/tests/ServiceProcess.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"
#include "testing/NetworkHosts.h"
#include "tests/WebDriverSession.h"

namespace {

using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::RawResponse;
using tessaro_testing::KernelHostProcess;
using tessaro_testing::NetworkHost;
using tessaro_testing::NetworkHosts;
using tessaro_testing::WatchedProcess;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 1280;

struct Listed {
  std::string name;
  std::string servicetype;
  std::string url;
  std::string uid;
  bool hasName = false;
  auto Key() const { return std::tie(url, uid, servicetype, name, hasName); }
  bool operator<(const Listed& other) const { return Key() < other.Key(); }
  bool operator==(const Listed& other) const { return Key() == other.Key(); }
};
using DeviceSet = std::set<Listed>;

std::ostream& operator<<(std::ostream& out, const Listed& listed) {
  return out << "{" << (listed.hasName ? "name=" + listed.name + " " : "") << listed.servicetype << " " << listed.url
             << " uid=" << listed.uid << "}";
}

DeviceSet ParseDevices(const std::string& body) {
  DeviceSet devices;
  json_t* tree = json_loadb(body.data(), body.size(), 0, nullptr);
  std::size_t index;
  json_t* entry;
  json_array_foreach(tree, index, entry) {
    const auto text = [entry](const char* key) {
      const char* value = json_string_value(json_object_get(entry, key));
      return std::string(value ? value : "");
    };
    devices.insert(
        {text("name"), text("servicetype"), text("url"), text("uid"), json_object_get(entry, "name") != nullptr});
  }
  json_decref(tree);
  return devices;
}

// `hostName` is what the request's "Host" names.
std::optional<RawResponse> Get(const NetworkHost& host, const std::string& path, const std::string& etag = {},
                               int port = kPort, const std::string& hostName = "localhost") {
  std::optional<RawResponse> response;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + hostName + "\r\n" +
                              (etag.empty() ? "" : "If-None-Match: " + etag + "\r\n") + "Connection: close\r\n\r\n";
  EXPECT_TRUE(tessaro_testing::InNetworkOf(host, [&] { response = Exchange(port, request); }));
  return response;
}

// Follows `host`'s "/devices" by long polling until `wanted` holds or
// `patience` has passed; returns the last list.
DeviceSet WaitForDevices(const NetworkHost& host, const std::string& what,
                         const std::function<bool(const DeviceSet&)>& wanted,
                         std::chrono::seconds patience = std::chrono::seconds(20)) {
  const Clock::time_point deadline = Clock::now() + patience;
  std::string etag;
  DeviceSet devices;
  while (Clock::now() < deadline) {
    std::optional<RawResponse> answer = Get(host, "/devices", etag);
    if (!answer) {
      ADD_FAILURE() << "no answer from " << host.HostName();
      return devices;
    }
    if (answer->status == 200) {
      EXPECT_EQ("*", answer->headers["access-control-allow-origin"]);
      etag = answer->headers["etag"];
      devices = ParseDevices(answer->body);
      if (wanted(devices)) {
        return devices;
      }
    }
  }
  std::ostringstream listed;
  for (const Listed& device : devices) {
    listed << device << " ";
  }
  ADD_FAILURE() << host.HostName() << " never listed " << what << "; its list: " << listed.str();
  return devices;
}

bool Lists(const DeviceSet& devices, const Listed& listed) { return devices.count(listed) == 1; }

// The identifiers `host` lists under "/connected_devices", followed by its
// long poll until it lists one or `patience` has passed.
std::vector<std::string> WaitForConnectedUids(const NetworkHost& host,
                                              std::chrono::seconds patience = std::chrono::seconds(20)) {
  const Clock::time_point deadline = Clock::now() + patience;
  std::string etag;
  std::vector<std::string> uids;
  while (uids.empty() && Clock::now() < deadline) {
    const std::optional<RawResponse> answer = Get(host, "/connected_devices", etag);
    if (!answer || (answer->status != 200 && answer->status != 304)) {
      ADD_FAILURE() << "/connected_devices of " << host.HostName() << " did not answer";
      break;
    }
    if (answer->status == 304) continue;
    etag = answer->headers.count("etag") ? answer->headers.at("etag") : "";
    json_t* tree = json_loadb(answer->body.data(), answer->body.size(), 0, nullptr);
    std::size_t index;
    json_t* entry;
    json_array_foreach(tree, index, entry) { uids.push_back(json_string_value(json_object_get(entry, "uid"))); }
    json_decref(tree);
  }
  return uids;
}

Listed HostEntry(const NetworkHost& host, const std::string& uid, int port = kPort) {
  return {"", "netiohost", "http://" + host.LocalName() + ":" + std::to_string(port) + "/" + uid + "/", uid, false};
}

std::filesystem::path ArtifactFolder() {
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("TESSARO_BUILD_DIR")) / "tests" / "network_hosts_test-artifacts";
  std::filesystem::create_directories(folder);
  return folder;
}

// Chromium in `host`'s namespace shows the entry of `url` "On the network" on
// the host's control page; the page is kept as a screenshot.
void ShowsOnThePage(const NetworkHost& host, const std::string& url) {
  if (const std::string missing = tessaro_testing::WebDriverSession::MissingBrowser(); !missing.empty()) {
    if (tessaro_testing::UnderCI()) {
      ADD_FAILURE() << missing;
    }
    return;
  }
  // Started from inside the namespace, chromedriver and the browser live there.
  tessaro_testing::InNetworkOf(host, [&] {
    tessaro_testing::WebDriverSession browser(host.Root() / "browser");
    ASSERT_TRUE(browser.IsReady()) << browser.Error();
    ASSERT_TRUE(browser.Navigate("http://127.0.0.1:" + std::to_string(kPort) + "/")) << browser.Error();
    EXPECT_TRUE(
        browser.WaitFor("Array.from(document.querySelectorAll('#network a.network-device'))"
                        ".some(function (entry) { return entry.href == '" +
                        url + "'; })"))
        << browser.Error();
    EXPECT_TRUE(browser.Screenshot(ArtifactFolder() / "on-the-network.png")) << browser.Error();
  });
}

class TwoHosts : public ::testing::Test {
 protected:
  // One computer serving its interfaces: kernel host and web server.
  struct Computer {
    std::unique_ptr<KernelHostProcess> kernel;
    std::unique_ptr<WatchedProcess> server;
  };

  // Builds the two computers; false when they cannot be built here.
  bool Usable(bool startDaemons = true) {
    hosts_ = std::make_unique<NetworkHosts>(startDaemons);
    if (hosts_->Ready()) {
      return true;
    }
    if (tessaro_testing::UnderCI()) {
      ADD_FAILURE() << hosts_->Problem();
    } else {
      std::cerr << "two hosts are not available here: " << hosts_->Problem() << "\n";
    }
    return false;
  }

  void StartServer(NetworkHost& host, Computer& computer) {
    computer.server = std::make_unique<WatchedProcess>(
        host.InNamespace({httpserver_testing::BuiltServiceProgram().string(), "--port", std::to_string(kPort)}),
        host.Root() / "server.log");
    ASSERT_TRUE(computer.server->WaitForLine("Serving port ")) << host.HostName();
  }
  // A's interfaces count from 1, B's from 0x100: each computer's differ.
  void Serve(NetworkHost& host, Computer& computer) {
    const std::string uidBase = &host == &hosts_->A() ? "0" : "0x100";
    computer.kernel = std::make_unique<KernelHostProcess>(tessaro_testing::BuiltKernelHost(), host.Root(),
                                                          std::vector<std::string>{tessaro_testing::kPciInterface},
                                                          std::vector<std::string>{"--uid-base", uidBase});
    ASSERT_TRUE(computer.kernel->IsReady());
    StartServer(host, computer);
  }
  // The identifier a computer serves, once its list has one.
  std::string ServedUid(NetworkHost& host) {
    const std::vector<std::string> uids = WaitForConnectedUids(host);
    return uids.empty() ? "" : uids[0];
  }

  std::unique_ptr<NetworkHosts> hosts_;
  Computer a_;
  Computer b_;

  void TearDown() override {
    // The programs before the daemons and namespaces they use.
    a_ = {};
    b_ = {};
    hosts_.reset();
  }
};

TEST_F(TwoHosts, EachListsTheOthersInterfacesAsTheyComeAndGo) {
  if (!Usable()) GTEST_SKIP();
  NetworkHost& a = hosts_->A();
  NetworkHost& b = hosts_->B();
  ASSERT_NO_FATAL_FAILURE(Serve(a, a_));
  ASSERT_NO_FATAL_FAILURE(Serve(b, b_));
  const std::string uidA = ServedUid(a);
  const std::string uidB = ServedUid(b);
  ASSERT_FALSE(uidA.empty());
  ASSERT_NE(uidA, uidB);

  WaitForDevices(b, "both hosts' interfaces", [&](const DeviceSet& devices) {
    return Lists(devices, HostEntry(a, uidA)) && Lists(devices, HostEntry(b, uidB));
  });

  ShowsOnThePage(b, HostEntry(a, uidA).url);
  // The link goes to A under the name its daemon announces it by, which A
  // takes as its own; another site's name it refuses.
  const std::string authority = a.LocalName() + ":" + std::to_string(kPort);
  EXPECT_EQ(Get(a, "/" + uidA + "/datastore", {}, kPort, authority)->status, 200);
  EXPECT_EQ(Get(a, "/" + uidA + "/datastore", {}, kPort, "evil.example:" + std::to_string(kPort))->status, 421);

  // Each host announces itself under a name of its own.
  WatchedProcess browse(b.InNamespace({"avahi-browse", "-pt", "_http._tcp"}), b.Root() / "avahi-browse.log");
  EXPECT_EQ(0, browse.Wait());
  std::ifstream lines(b.Root() / "avahi-browse.log");
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find(";IPv4;");
    if (start != std::string::npos) {
      names.insert(line.substr(start + 6, line.find(';', start + 6) - start - 6));
    }
  }
  ASSERT_EQ(2u, names.size()) << "both hosts, each once";
  for (const std::string& name : names) {
    EXPECT_EQ(0u, name.rfind("Tessaro\\032HTTP\\032Host\\058\\032", 0)) << name;
    EXPECT_EQ(std::string::npos, name.find("#")) << "renamed after a collision: " << name;
  }

  const std::string pluggedSlot = a_.kernel->Command("plug pcie");
  ASSERT_EQ(0u, pluggedSlot.rfind("ok ", 0)) << pluggedSlot;
  std::string plugged;
  WaitForDevices(b, "the interface plugged on A", [&](const DeviceSet& devices) {
    for (const Listed& listed : devices) {
      if (listed.url.rfind("http://" + a.LocalName(), 0) == 0 && listed.uid != uidA) {
        plugged = listed.uid;
      }
    }
    return !plugged.empty() && Lists(devices, HostEntry(a, uidA));
  });
  ASSERT_FALSE(plugged.empty());
  ASSERT_EQ("ok", a_.kernel->Command("unplug " + pluggedSlot.substr(3)));
  WaitForDevices(b, "A without the pulled interface", [&](const DeviceSet& devices) {
    return !Lists(devices, HostEntry(a, plugged)) && Lists(devices, HostEntry(a, uidA));
  });

  a_.server->Stop();
  const Clock::time_point stopped = Clock::now();
  WaitForDevices(b, "nothing of the stopped host",
                 [&](const DeviceSet& devices) { return !Lists(devices, HostEntry(a, uidA)); });
  // The daemon's goodbye takes it out after its one second; without one it
  // would stay for the record's lifetime, minutes. DiscoveryBench times it.
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(5)) << "a stopped host leaves with its goodbye";
}

// What avahi-publish announces on A, as B lists it.
TEST_F(TwoHosts, AnnouncedServicesGiveTheirRows) {
  if (!Usable()) GTEST_SKIP();
  NetworkHost& a = hosts_->A();
  NetworkHost& b = hosts_->B();
  ASSERT_NO_FATAL_FAILURE(StartServer(b, b_));

  struct Announcement {
    std::string name;
    int port;
    std::vector<std::string> txt;
  };
  const std::vector<Announcement> announcements = {
      {"Box One", 80, {"quvo.mdns.type=netiodevice", "uid=ee01"}},
      {"Switch", 8081, {"quvo.mdns.type=netioswitch", "uid=ff01"}},
      {"Host empty", 1281, {"quvo.mdns.type=netiohost", "uid_list=ab12::cd34"}},
      {"Host trailing", 1282, {"quvo.mdns.type=netiohost", "uid_list=ef56:"}},
      {"Host odd", 1283, {"quvo.mdns.type=netiohost", "uid_list=q\"x\x01"}},
      {"No type", 1284, {"uid_list=aa00"}},
  };
  std::vector<std::unique_ptr<WatchedProcess>> publishers;
  for (const Announcement& announcement : announcements) {
    std::vector<std::string> command = {"avahi-publish", "-s", announcement.name, "_http._tcp",
                                        std::to_string(announcement.port)};
    command.insert(command.end(), announcement.txt.begin(), announcement.txt.end());
    publishers.push_back(std::make_unique<WatchedProcess>(a.InNamespace(command), a.Root() / "avahi-publish.log"));
    ASSERT_TRUE(publishers.back()->WaitForLine("Established under name")) << announcement.name;
  }
  const DeviceSet expected = {
      {"Box One", "netiodevice", "http://" + a.LocalName() + "/", "ee01", true},
      HostEntry(a, "ab12", 1281),
      HostEntry(a, "", 1281),
      HostEntry(a, "cd34", 1281),
      HostEntry(a, "ef56", 1282),
      HostEntry(a, "q\"x\x01", 1283),
  };
  const DeviceSet listed =
      WaitForDevices(b, "the announced rows", [&](const DeviceSet& devices) { return devices == expected; });
  EXPECT_EQ(expected, listed);
}

// An interface on the network serves its own pages and announces itself; a
// host lists it by its name, without the port when that is 80.
TEST_F(TwoHosts, AnInterfaceOnTheNetworkIsListedByItsName) {
  if (!Usable()) GTEST_SKIP();
  NetworkHost& a = hosts_->A();
  NetworkHost& b = hosts_->B();
  ASSERT_NO_FATAL_FAILURE(StartServer(b, b_));
  // A's kernel host in A's namespace and with A's bus, where the interface
  // announces itself.
  const std::string testBus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", a.BusAddress().c_str(), 1);
  tessaro_testing::InNetworkOf(a, [&] {
    a_.kernel =
        std::make_unique<KernelHostProcess>(tessaro_testing::BuiltKernelHost(), a.Root(), std::vector<std::string>{},
                                            std::vector<std::string>{"--uid-base", "0x200"});
  });
  setenv("DBUS_SYSTEM_BUS_ADDRESS", testBus.c_str(), 1);
  ASSERT_TRUE(a_.kernel && a_.kernel->IsReady());
  const std::string plugged = a_.kernel->Command("plug pcie --network 80");
  ASSERT_EQ(0u, plugged.rfind("ok ", 0)) << plugged;
  const std::string uid = "0001f2fffe000201";
  std::string name;
  WaitForDevices(b, "the interface on the network", [&](const DeviceSet& devices) {
    for (const Listed& listed : devices) {
      if (listed.servicetype == "netiodevice" && listed.uid == uid && listed.url == "http://" + a.LocalName() + "/") {
        name = listed.name;
      }
    }
    return !name.empty();
  });
  EXPECT_NE(std::string::npos, name.find(uid)) << name;
  const std::optional<RawResponse> page = Get(a, "/datastore", {}, 80);
  ASSERT_TRUE(page);
  EXPECT_EQ(200, page->status);
  EXPECT_NE(std::string::npos, page->body.find(uid)) << "the interface's own datastore on its port";
  // Under the name it is announced by, as the list links it, and under no other.
  EXPECT_EQ(Get(a, "/datastore", {}, 80, a.LocalName())->status, 200);
  EXPECT_EQ(Get(a, "/datastore", {}, 80, "evil.example")->status, 421);
  ASSERT_EQ("ok", a_.kernel->Command("unplug " + plugged.substr(3)));
  WaitForDevices(b, "nothing once the interface is pulled", [&](const DeviceSet& devices) { return devices.empty(); });
}

TEST_F(TwoHosts, FindEachOtherWhenTheirDaemonsStartLateOrRestart) {
  if (!Usable(false)) GTEST_SKIP();
  NetworkHost& a = hosts_->A();
  NetworkHost& b = hosts_->B();
  ASSERT_NO_FATAL_FAILURE(Serve(a, a_));
  ASSERT_NO_FATAL_FAILURE(StartServer(b, b_));
  const std::string uidA = ServedUid(a);
  ASSERT_TRUE(a.StartDaemon());
  ASSERT_TRUE(b.StartDaemon());
  const auto listsA = [&](const DeviceSet& devices) { return Lists(devices, HostEntry(a, uidA)); };
  WaitForDevices(b, "A", listsA);

  a.StopDaemon();
  WaitForDevices(b, "nothing of A while its daemon is away",
                 [&](const DeviceSet& devices) { return !listsA(devices); });
  ASSERT_TRUE(a.StartDaemon());
  WaitForDevices(b, "A after its daemon restarted", listsA);

  b.StopDaemon();
  WaitForDevices(b, "nothing while its own daemon is away", [&](const DeviceSet& devices) { return devices.empty(); });
  ASSERT_TRUE(b.StartDaemon());
  WaitForDevices(b, "A after its own daemon restarted", listsA);
}

// Undone while they are being built (a benchmark stopped in its set-up), the
// two computers are not built further, and what was made of them is gone
// before their owner lets them go.
TEST(NetworkHostsUndone, WhileBeingBuiltLeaveNoNamespaceOrLinkBehind) {
  if (const std::string missing = tessaro_testing::MissingNetworkPrerequisite(); !missing.empty()) {
    if (tessaro_testing::UnderCI()) FAIL() << "missing " << missing;
    GTEST_SKIP() << "missing " << missing;
  }
  const std::filesystem::path namespaces = "/run/netns";
  std::filesystem::create_directories(namespaces);
  ASSERT_EQ(tessaro_testing::NetworkLeftOverBy(getpid()), std::vector<std::string>{});
  FolderEvents namespaceEvents(namespaces);
  std::thread stopper;
  {
    NetworkHosts hosts(true, [&](std::function<void()> undo) {
      // The stop comes once the first namespace exists, while the rest is being made.
      stopper = std::thread([&, undo = std::move(undo)] {
        EXPECT_TRUE(namespaceEvents.WaitUntil([] { return !tessaro_testing::NetworkLeftOverBy(getpid()).empty(); },
                                              std::chrono::seconds(60)));
        undo();
        EXPECT_EQ(tessaro_testing::NetworkLeftOverBy(getpid()), std::vector<std::string>{});
      });
    });
    stopper.join();
    EXPECT_FALSE(hosts.Ready());
    EXPECT_EQ(hosts.Problem(), "stopped while the hosts were being made");
  }
  EXPECT_EQ(tessaro_testing::NetworkLeftOverBy(getpid()), std::vector<std::string>{});
}

}  // namespace
