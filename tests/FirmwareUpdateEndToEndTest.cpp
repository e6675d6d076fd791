// Firmware updates end to end: the kernel host with interfaces on USB and PCI
// Express, the web server service beside it, keys and images made by the
// firmware-image tool at test time. An interface is sent into its USB update
// mode through the service, takes an image through the service's updater,
// WinUSB and the bus, and comes back with the image's version; bad images are
// refused before anything is sent, and device faults end in the upload error
// the page shows ("Update failed to upload into device. Please try again")
// with the service still serving.

#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HTTPProxy/DatastorePassword.h"
#include "HTTPServer/tests/ServiceProcess.h"
#include "HTTPServer/tests/ServiceRigTest.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/portcls/EndpointClient.h"
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"
#include "testing/ResidentMemory.h"
#include "tests/WebDriverSession.h"
#include "tools/command-line/KernelHostControl.h"

namespace {

namespace fs = std::filesystem;
using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::RawResponse;
using tessaro_testing::ChildProcess;
using tessaro_testing::KernelHostProcess;
using tessaro_testing::WebDriverSession;
using Uids = std::set<std::string>;

constexpr char kPcieModel[] = "Tessaro 16 Thunderbolt";
constexpr char kUsbModel[] = "Tessaro 8 USB";
constexpr char kUploadFailed[] = "Update failed to upload into device. Please try again";
constexpr char kInProgress[] = "There is an update in progress. Please wait until it is finished.";
constexpr int kUpdateDeadlineSeconds = 8;
constexpr std::size_t kMaxImageBytes = 24 << 20;
constexpr std::size_t kLargeImageBytes = 20 << 20;
constexpr char kFormHeader[] = "Content-Type: multipart/form-data; boundary=bound\r\n";

fs::path Tool() { return fs::path(std::getenv("TESSARO_BUILD_DIR")) / "tools/firmware-image/firmware-image"; }

// Read in one piece: the images are tens of MiB, and a character at a time
// the sanitizer build spends seconds on each.
std::string ReadFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  stream.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(std::size_t(stream.gcount()));
  return bytes;
}

Uids UidsIn(const RawResponse& list) {
  Uids uids;
  json_t* tree = json_loadb(list.body.data(), list.body.size(), 0, nullptr);
  std::size_t index;
  json_t* entry;
  json_array_foreach(tree, index, entry) {
    if (const char* uid = json_string_value(json_object_get(entry, "uid"))) uids.insert(uid);
  }
  json_decref(tree);
  return uids;
}

std::string Field(const std::string& progress, const std::string& name) {
  json_t* tree = json_loadb(progress.data(), progress.size(), 0, nullptr);
  const char* value = json_string_value(json_object_get(tree, name.c_str()));
  std::string text = value ? value : "";
  json_decref(tree);
  return text;
}

fs::path ArtifactFolder() {
  const fs::path folder = fs::path(std::getenv("TESSARO_BUILD_DIR")) / "tests" / "firmware_update_e2e_test-artifacts";
  fs::create_directories(folder);
  return folder;
}

// The page's parts the browser test reads, as script expressions.
constexpr char kPhaseText[] = "document.getElementById('update-phase').textContent";
constexpr char kBar[] = "document.getElementById('update-progress')";
std::string UpdateButton(const std::string& uid) {
  return "document.querySelector(\"button.update[data-uid='" + uid + "']\")";
}

class FirmwareUpdateEndToEnd : public httpserver_testing::ServiceRigTest {
 protected:
  static void SetUpTestSuite() {
    httpserver_testing::LetFreedMemoryGoBack();
    root_ = new platform::ScopedTestRoot;
    const fs::path keys = root_->Path();
    for (const char* name : {"key", "other"}) {
      ChildProcess keygen(Tool(), {"keygen", (keys / (std::string(name) + ".pem")).string(),
                                   (keys / (std::string(name) + "-public.pem")).string()});
      ASSERT_EQ(keygen.Wait(), 0);
    }
    MakeImage("key", kPcieModel, "2.0.0", "pcie.bin", 20000);
    MakeImage("key", kUsbModel, "2.1.0", "usb.bin", 9000);
    MakeImage("other", kPcieModel, "2.0.0", "other-key.bin", 1000);
    MakeImage("key", kUsbModel, "2.0.0", "other-model.bin", 1000);
    MakeImage("key", kPcieModel, "2.0.0", "too-large.bin", kMaxImageBytes + 1000);
    MakeImage("other", kPcieModel, "2.0.0", "large-other-key.bin", kLargeImageBytes);
    host_ = new KernelHostProcess(tessaro_testing::BuiltKernelHost(), root_->Path(),
                                  {tessaro_testing::kUsbInterface, tessaro_testing::kPciInterface});
    ASSERT_TRUE(host_->IsReady());
    // The service trusts the test key (the tool sets it on a running rig); the interfaces are given it too.
    ChildProcess trust(Tool(), {"trust", (keys / "key-public.pem").string()});
    ASSERT_EQ(trust.Wait(), 0);
    ASSERT_EQ(host_->Command("firmware-key " + (keys / "key-public.pem").string()), "ok");
    StartService();
  }
  static void StartService() {
    ServiceRigTest::StartService({"--port", "0", "--max-image", std::to_string(kMaxImageBytes), "--update-deadline",
                                  std::to_string(kUpdateDeadlineSeconds)});
  }
  // Ends the service with `signal` and starts a new one in the same root; the
  // old one's log is kept beside the new one's.
  static void RestartService(int signal) {
    kill(service_->Pid(), signal);
    const std::optional<int> exit = service_->WaitAtMost(std::chrono::seconds(20));
    if (signal == SIGTERM) {
      EXPECT_EQ(exit, std::optional<int>(0)) << "the service stops cleanly with an update under way";
    }
    delete service_;
    const fs::path logs = root_->Path() / "logs";
    fs::rename(logs / "TessaroHTTPServer.log", logs / ("TessaroHTTPServer-" + std::to_string(++restarts_) + ".log"));
    StartService();
    ASSERT_NE(0, port_) << "the service serves again";
  }
  void SetUp() override { ASSERT_NE(0, port_) << "the service serves"; }

  static void MakeImage(const std::string& key, const std::string& model, const std::string& version,
                        const std::string& name, std::size_t size) {
    ChildProcess make(Tool(), {"make", (root_->Path() / (key + ".pem")).string(), model, version,
                               (root_->Path() / name).string(), "--size", std::to_string(size)});
    ASSERT_EQ(make.Wait(), 0);
  }
  static std::string Image(const std::string& name) { return ReadFile(root_->Path() / name); }

  // Carries the interfaces' password, as the control page does once it was given.
  static std::string Request(const std::string& method, const std::string& target, const std::string& headers,
                             const std::string& body) {
    return RequestWithout(method, target,
                          headers + HTTPProxy::kDatastorePasswordHeader + ": " + HTTPProxy::DatastorePassword() + "\r\n",
                          body);
  }
  static std::string RequestWithout(const std::string& method, const std::string& target, const std::string& headers,
                                    const std::string& body, const std::string& host = "127.0.0.1") {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  static RawResponse Send(const std::string& method, const std::string& target, const std::string& headers = "",
                          const std::string& body = "") {
    const auto answer = Exchange(port_, Request(method, target, headers, body));
    EXPECT_TRUE(answer.has_value()) << method << " " << target;
    return answer.value_or(RawResponse{});
  }
  static std::string UploadBody(const std::string& field, const std::string& image) {
    return "--bound\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"image.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + image +
           "\r\n--bound--\r\n";
  }
  static RawResponse Upload(const std::string& uid, const std::string& field, const std::string& image) {
    return Send("POST", "/" + uid + "/update/update", kFormHeader, UploadBody(field, image));
  }

  // The service logs each device that comes or goes and each step of an
  // update: the answer is looked at again whenever its log changes.
  static bool ServiceShows(const std::function<bool()>& holds, std::chrono::milliseconds within) {
    FolderEvents logs(root_->Path() / "logs");
    return logs.WaitUntil(holds, within);
  }

  // Waits (30 s at most) until `uid`'s service type (at `where` under it) says what is wanted.
  static bool Reaches(const std::string& uid, const std::string& serviceType,
                      const std::string& where = "/servicetype") {
    return ServiceShows([&] { return Send("GET", "/" + uid + where).body == serviceType; }, std::chrono::seconds(30));
  }
  static Uids Listed() { return UidsIn(Send("GET", "/connected_devices")); }

  static bool ListedSoon(const std::string& uid) {
    return ServiceShows([&] { return Listed().count(uid) > 0; }, std::chrono::seconds(30));
  }

  // Whether the endpoint socket lists an endpoint of the interface in `slot`
  // within 30 s; asked again at each line the kernel host prints, as it
  // announces every endpoint that comes.
  static bool EndpointsListedInSlot(const std::string& slot) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::size_t heard = host_->LinesSaid();
      std::vector<platform::portcls::endpoint::EndpointInfo> endpoints;
      if (NT_SUCCESS(platform::portcls::endpoint::ListEndpoints(&endpoints))) {
        for (const auto& endpoint : endpoints) {
          if (std::to_string(endpoint.slot) == slot) return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !host_->SaysMoreThan(heard, left)) return false;
    }
  }

  // Plugs a fresh interface; its slot and identifier once the service lists it.
  // Each rack counts its identifiers up under a prefix of its own.
  static std::pair<std::string, std::string> PlugFresh(const std::string& model) {
    const std::string answer = host_->Command("plug " + model);
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    const int serial = ++plugged_[model];
    char uid[17];
    std::snprintf(uid, sizeof uid, "%s%06x", model == "pcie" ? "0001f2fffe" : "0001f2fffd", serial);
    EXPECT_TRUE(ListedSoon(uid)) << "the service never listed " << uid;
    return {answer.substr(3), uid};
  }

  // Restarts the interface into its update mode through the service.
  static void EnterUpdateMode(const std::string& uid) {
    ASSERT_TRUE(Reaches(uid, "netiodevice"));
    EXPECT_EQ(Send("POST", "/" + uid + "/update/servicetype").status, 200);
    ASSERT_TRUE(Reaches(uid, "netiofirmwareupdate")) << httpserver_testing::ServiceLog(root_->Path());
  }

  // The interface's mode and firmware version as the kernel host reports them ("running 1.0.0").
  static std::string ModeAndVersion(const std::string& uid) {
    std::istringstream lines(tools::AskKernelHost("firmware", true).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;  // slot, identifier, model, mode, version
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      if (fields.size() == 5 && fields[1] == uid) return fields[3] + " " + fields[4];
    }
    return "";
  }

  // The control page's list in a browser of its own, working in `folder` of
  // the root; the test is skipped where this machine has no browser.
  void OpenControlPage(std::unique_ptr<WebDriverSession>& browser, const std::string& folder) {
    if (const std::string missing = WebDriverSession::MissingBrowser(); !missing.empty()) {
      GTEST_SKIP() << "no browser test: " << missing;
    }
    browser = std::make_unique<WebDriverSession>(root_->Path() / folder);
    ASSERT_TRUE(browser->IsReady()) << browser->Error();
    ASSERT_TRUE(browser->Navigate("http://127.0.0.1:" + std::to_string(port_) + "/quvo_avb_list.html"))
        << browser->Error();
  }

  static std::string Progress(const std::string& uid) { return Send("GET", "/" + uid + "/update/progress").body; }
  static bool ProgressReaches(const std::string& uid, const std::string& op) {
    return ServiceShows([&] { return Field(Progress(uid), "op") == op; }, std::chrono::seconds(10));
  }

  // A fresh PCI Express interface in update mode with the interface faults given.
  static std::string FaultyInterface(const std::vector<std::string>& faults) {
    const auto [slot, uid] = PlugFresh("pcie");
    for (const std::string& fault : faults) EXPECT_EQ(host_->Command("usb-fault " + slot + " " + fault), "ok");
    EnterUpdateMode(uid);
    return uid;
  }

  static inline std::map<std::string, int> plugged_{{"usb", 1}, {"pcie", 1}};  // the suite's first two
  static inline int restarts_ = 0;
};

// The control page as a user drives it: "Update firmware" beside the
// interface, the password asked for, an image file chosen. Images of another
// model or signed by another key are refused while the interface still runs:
// its mode, its endpoints and its firmware stay as they were, and nothing
// asked it to restart. A good image takes it through the phases (slowed so
// that one can be seen mid-way) and back, and the page names the version it
// came back with. Screenshots of each are kept.
TEST_F(FirmwareUpdateEndToEnd, TheControlPageRefusesAWrongImageBeforeTheInterfaceStopsAndNamesTheNewVersion) {
  std::unique_ptr<WebDriverSession> page;
  OpenControlPage(page, "browser");
  if (IsSkipped() || HasFatalFailure()) return;
  WebDriverSession& browser = *page;
  const fs::path artifacts = ArtifactFolder();
  const auto [slot, uid] = PlugFresh("pcie");
  EXPECT_EQ(host_->Command("usb-fault " + slot + " phase-ms 1000"), "ok");
  ASSERT_TRUE(browser.WaitFor(UpdateButton(uid))) << browser.Error();
  ASSERT_TRUE(browser.Execute(UpdateButton(uid) + ".click(); return true;")) << browser.Error();
  ASSERT_TRUE(browser.WaitFor("document.getElementById('update-dialog').open")) << browser.Error();
  ASSERT_TRUE(browser.ChooseFile("#update-file", root_->Path() / "pcie.bin")) << browser.Error();
  // Without the password the page asks for it, and nothing has restarted.
  ASSERT_TRUE(browser.Execute("document.getElementById('update-start').click(); return true;")) << browser.Error();
  ASSERT_TRUE(browser.WaitFor(std::string(kPhaseText) + " == \"Enter the interface's password first.\" && "
                              "!document.getElementById('update-password-row').hidden"))
      << browser.Error();
  EXPECT_TRUE(browser.Screenshot(artifacts / "update-password.png")) << browser.Error();
  ASSERT_TRUE(
      browser.Execute("document.getElementById('update-password').value = 'not it';"
                      "document.getElementById('update-start').click(); return true;"))
      << browser.Error();
  ASSERT_TRUE(browser.WaitFor(std::string(kPhaseText) + " == \"The interface's password is missing or wrong.\""))
      << browser.Error();
  EXPECT_EQ(ModeAndVersion(uid), "running 1.0.0");
  ASSERT_TRUE(browser.Execute("document.getElementById('update-password').value = '" + HTTPProxy::DatastorePassword() +
                              "'; return true;"))
      << browser.Error();

  struct Refusal {
    const char* image;
    const char* message;
  };
  for (const Refusal& refusal :
       {Refusal{"other-model.bin", "The update does not apply to your device."},
        Refusal{"other-key.bin", "Update was not properly signed or incomplete. Please re-download and try again."}}) {
    SCOPED_TRACE(refusal.image);
    ASSERT_TRUE(browser.ChooseFile("#update-file", root_->Path() / refusal.image)) << browser.Error();
    ASSERT_TRUE(
        browser.Execute("document.getElementById('update-dialog').classList.remove('failed');"
                        "document.getElementById('update-start').click(); return true;"))
        << browser.Error();
    EXPECT_TRUE(browser.WaitFor("document.getElementById('update-dialog').classList.contains('failed') && " +
                                std::string(kPhaseText) + " == \"" + refusal.message +
                                " The interface keeps running as it was.\""))
        << browser.Error();
    EXPECT_TRUE(browser.Screenshot(artifacts / (std::string("update-refused-") + refusal.image + ".png")))
        << browser.Error();
    EXPECT_EQ(ModeAndVersion(uid), "running 1.0.0");
    EXPECT_TRUE(EndpointsListedInSlot(slot)) << "the interface's audio endpoints are there";
    EXPECT_EQ(httpserver_testing::ServiceLog(root_->Path()).find("Forwarding request to UID " + uid), std::string::npos)
        << "nothing asked the interface to restart";
  }

  // Every text the dialog shows from here on, in order.
  ASSERT_TRUE(
      browser.Execute("window.shown = []; const phase = document.getElementById('update-phase');"
                      "new MutationObserver(function () {"
                      "  if (window.shown[window.shown.length - 1] !== phase.textContent)"
                      "    window.shown.push(phase.textContent);"
                      "}).observe(phase, {childList: true, characterData: true, subtree: true});"
                      "document.getElementById('update-dialog').classList.remove('failed'); return true;"))
      << browser.Error();
  ASSERT_TRUE(browser.ChooseFile("#update-file", root_->Path() / "pcie.bin")) << browser.Error();
  ASSERT_TRUE(browser.Execute("document.getElementById('update-start').click(); return true;")) << browser.Error();
  ASSERT_TRUE(browser.WaitFor(std::string(kPhaseText) + " == 'Installing...' && " + kBar + ".value > 0 && " + kBar +
                              ".value < " + kBar + ".max"))
      << browser.Error();
  EXPECT_TRUE(browser.Screenshot(artifacts / "update-midway.png")) << browser.Error();
  EXPECT_TRUE(ListedSoon(uid)) << "listed in update mode";
  ASSERT_TRUE(browser.WaitFor(std::string(kPhaseText) + " == 'Success: the interface runs firmware 2.0.0.' && " + kBar +
                              ".value == " + kBar + ".max"))
      << browser.Error();
  EXPECT_TRUE(browser.Screenshot(artifacts / "update-success.png")) << browser.Error();
  EXPECT_EQ(ModeAndVersion(uid), "running 2.0.0");
  // The restart, the image's upload and the update's last word are quick: any
  // may be over between two looks of the page.
  const std::optional<std::string> shown = browser.Execute(
      "return window.shown.filter(function (text) {"
      "  return ['', 'Restarting the interface...', 'Preparing...', 'Downloading...', 'Success'].indexOf(text) < 0;"
      "});");
  EXPECT_EQ(shown.value_or(""),
            "[\"Checking the image...\",\"Verifying...\",\"Installing...\",\"Validating...\","
            "\"Success: the interface restarts with its new firmware...\","
            "\"Success: the interface runs firmware 2.0.0.\"]");
  EXPECT_TRUE(browser.WaitFor("document.querySelector(\"a.device[data-uid='" + uid + "']\")")) << browser.Error();
}

// An interface waiting in update mode: the list says so beside it, and its
// link answers with the same words instead of a bare "Not Found".
TEST_F(FirmwareUpdateEndToEnd, TheControlPageSaysWhichInterfaceWaitsInUpdateMode) {
  std::unique_ptr<WebDriverSession> page;
  OpenControlPage(page, "browser-list");
  if (IsSkipped() || HasFatalFailure()) return;
  WebDriverSession& browser = *page;
  const fs::path artifacts = ArtifactFolder();
  const auto [slot, uid] = PlugFresh("pcie");
  const auto [runningSlot, runningUid] = PlugFresh("pcie");
  EnterUpdateMode(uid);
  const std::string link = "document.querySelector(\"a.device[data-uid='" + uid + "']\")";
  EXPECT_TRUE(
      browser.WaitFor(link + " && " + link + ".textContent.indexOf('Waits in update mode for a firmware image') >= 0"))
      << browser.Error();
  EXPECT_EQ(browser.Execute("return document.querySelector(\"a.device[data-uid='" + runningUid + "']\").textContent;")
                .value_or(""),
            "\"" + runningUid + "\"")
      << "a running interface is listed as before";
  EXPECT_TRUE(browser.Screenshot(artifacts / "list-update-mode.png")) << browser.Error();
  ASSERT_TRUE(browser.Execute(link + ".click(); return true;")) << browser.Error();
  EXPECT_TRUE(browser.WaitFor("location.pathname == '/" + uid +
                              "/' && document.body.textContent.indexOf("
                              "'The interface " +
                              uid + " waits in update mode for a firmware image') >= 0"))
      << browser.Error();
  EXPECT_TRUE(browser.Screenshot(artifacts / "update-mode-link.png")) << browser.Error();
}

TEST_F(FirmwareUpdateEndToEnd, AnInterfaceOnEitherBusTakesAnImageThroughEveryPhaseAndReturnsWithItsVersion) {
  struct Case {
    std::string model, image, version;
  };
  for (const Case& c : {Case{"pcie", "pcie.bin", "2.0.0"}, Case{"usb", "usb.bin", "2.1.0"}}) {
    SCOPED_TRACE(c.model);
    const auto [slot, uid] = PlugFresh(c.model);
    EXPECT_EQ(Send("GET", "/" + uid + "/firmware_version").body, "1.0.0");
    EXPECT_EQ(host_->Command("usb-fault " + slot + " phase-ms 800"), "ok");
    EnterUpdateMode(uid);
    EXPECT_TRUE(ListedSoon(uid)) << "listed in update mode";
    EXPECT_EQ(Progress(uid), "{\n\t\"op\": \"\",\n\t\"done\": \"0\",\n\t\"total\": \"0\"\n}\n");
    auto upload = std::async(std::launch::async, [&, uid = uid] { return Upload(uid, "image", Image(c.image)); });
    std::vector<std::string> phases;
    // An interface not yet in an operation, or back out of update mode at the last look, says none.
    const auto lookAtProgress = [&, uid = uid] {
      const std::string op = Field(Progress(uid), "op");
      if (!op.empty() && (phases.empty() || phases.back() != op)) phases.push_back(op);
    };
    while (upload.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) lookAtProgress();
    EXPECT_EQ(upload.get().status, 204);
    lookAtProgress();
    // The upload may be under way before the first look.
    if (!phases.empty() && phases.front() == "Preparing...") phases.erase(phases.begin());
    EXPECT_EQ(phases, (std::vector<std::string>{"Downloading...", "Verifying...", "Installing...", "Validating...",
                                                "Success"}));
    ASSERT_TRUE(Reaches(uid, "netiodevice"));
    EXPECT_TRUE(ListedSoon(uid));
    EXPECT_EQ(Send("GET", "/" + uid + "/firmware_version").body, c.version);
    // Back as a new device of the driver, it keeps its slot: programs still name it so.
    EXPECT_TRUE(EndpointsListedInSlot(slot)) << "no endpoint listed in slot " << slot;
  }
}

TEST_F(FirmwareUpdateEndToEnd, ImagesThatFailTheChecksAreRefusedAndTheInterfaceStillTakesAGoodOne) {
  const std::string uid = FaultyInterface({});
  const RawResponse otherKey = Upload(uid, "image", Image("other-key.bin"));
  EXPECT_EQ(otherKey.status, 403);
  EXPECT_NE(otherKey.body.find("Update was not properly signed or incomplete. Please re-download and try again."),
            std::string::npos);
  const RawResponse otherModel = Upload(uid, "image", Image("other-model.bin"));
  EXPECT_EQ(otherModel.status, 403);
  EXPECT_NE(otherModel.body.find("The update does not apply to your device."), std::string::npos);
  EXPECT_EQ(Upload(uid, "firmware", Image("pcie.bin")).status, 403);  // no "image" field
  EXPECT_EQ(Field(Progress(uid), "op"), "") << "nothing was sent";
  EXPECT_EQ(Upload(uid, "image", Image("pcie.bin")).status, 204);
}

// Images of tens of MiB, each held whole and then refused: one signed by
// another key, and one past the size limit (read to its end all the same).
// Once each is answered the service's resident memory is back near its idle
// figure. Each goes twice: an allocator may give the first large block back
// and keep the next ones of its size.
TEST_F(FirmwareUpdateEndToEnd, LargeImagesRefusedLeaveTheServicesMemoryAsItWas) {
  // Any copy of one image kept is four times a quarter of one. The sanitizer
  // build's own allocator keeps 3 to 6.4 MiB more after such uploads, by how
  // its quarantine happens to be reused: there a kept copy is twice the bound.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kSpareKilobytes = kLargeImageBytes / 1024 / 2;
#else
  constexpr long kSpareKilobytes = kLargeImageBytes / 1024 / 4;
#endif
  const std::string uid = FaultyInterface({});
  // The first only warms up the refusal's own path (the key's import).
  EXPECT_EQ(Upload(uid, "image", Image("other-key.bin")).status, 403);
  const long idle = tessaro_testing::ResidentKilobytes(service_->Pid());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Upload(uid, "image", Image("large-other-key.bin")).status, 403);
    EXPECT_EQ(Upload(uid, "image", Image("too-large.bin")).status, 413);
    const long kilobytes = tessaro_testing::ResidentKilobytes(service_->Pid());
    EXPECT_LT(kilobytes - idle, kSpareKilobytes) << idle << " KiB idle, " << kilobytes << " KiB after";
  }
  EXPECT_EQ(Field(Progress(uid), "op"), "") << "nothing was sent";
}

TEST_F(FirmwareUpdateEndToEnd, DeviceFaultsFailTheUpdateWithTheServiceStillServing) {
  struct Case {
    std::vector<std::string> faults;
    bool staysInUpdateMode;
  };
  const Case cases[] = {{{"refuse-chunk 2"}, true},
                        {{"corrupt-chunk 1"}, true},
                        {{"refuse-signature"}, true},
                        {{"late-answer"}, true},
                        {{"short-answer"}, true},
                        {{"long-answer"}, true},
                        {{"stuck-verifying", "phase-ms 200"}, true},
                        {{"sink"}, true},
                        {{"pull-chunk 3"}, false},
                        {{"pull-phase 2", "phase-ms 600"}, false}};
  // Each fault has an interface of its own, so their updates run at once: the
  // faults that end only at the update's deadline wait for it together.
  std::vector<std::string> uids;
  for (const Case& c : cases) uids.push_back(FaultyInterface(c.faults));
  std::vector<std::future<RawResponse>> answers;
  for (const std::string& uid : uids) {
    answers.push_back(std::async(std::launch::async, [uid] { return Upload(uid, "image", Image("pcie.bin")); }));
  }
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    const std::string& uid = uids[index];
    SCOPED_TRACE(c.faults.front());
    const RawResponse answer = answers[index].get();
    EXPECT_EQ(answer.status, 403);
    EXPECT_NE(answer.body.find(kUploadFailed), std::string::npos) << answer.body;
    if (c.staysInUpdateMode) {
      // The upload's answer may come at its deadline, just before the update itself gives up.
      EXPECT_TRUE(ProgressReaches(uid, "Error"));
      EXPECT_EQ(Upload(uid, "image", Image("pcie.bin")).status, 403) << "one update per entry into update mode";
    }
    EXPECT_EQ(Send("GET", "/servicetype").body, "netiohost");
  }
}

// The update mode's faults go through the USB fault command, for an
// interface on either bus, and bad ones are refused with a reason.
TEST_F(FirmwareUpdateEndToEnd, UpdateModeFaultsAreSetThroughTheUsbFaultCommand) {
  struct Case {
    std::string line, answer;
  };
  const Case cases[] = {{"usb-fault 1 phase-ms 0", "ok"},
                        {"usb-fault 2 phase-ms 0", "ok"},
                        {"usb-fault 1 phase-ms 600001", "error phase-ms takes 0 to 600000"},
                        {"usb-fault 1 pull-chunk -2", "error value out of range"},
                        {"usb-fault 99 sink", "error no interface in that slot"},
                        {"usb-fault x sink", "error bad slot 'x'"},
                        {"usb-fault 1 sinking", "error usage: usb-fault <slot> <kind> [<count>]"},
                        {"update-fault 1 sink", "error unknown command 'update-fault'"}};
  for (const Case& c : cases) EXPECT_EQ(host_->Command(c.line), c.answer) << c.line;
}

// The service restarted while an interface is in its phases after the upload
// (the old update's answer never comes): the new service finds the interface
// still in update mode and updates it from the start.
TEST_F(FirmwareUpdateEndToEnd, AServiceRestartedMidUpdateFindsTheInterfaceAndUpdatesItAfresh) {
  struct Case {
    const char* how;
    int signal;
  };
  for (const Case& c : {Case{"stopped", SIGTERM}, Case{"killed", SIGKILL}}) {
    SCOPED_TRACE(c.how);
    const auto [slot, uid] = PlugFresh("pcie");
    EXPECT_EQ(host_->Command("usb-fault " + slot + " phase-ms 1000"), "ok");
    EnterUpdateMode(uid);
    const std::string upload = Request("POST", "/" + uid + "/update/update", kFormHeader,
                                       UploadBody("image", Image("pcie.bin")));
    auto first = std::async(std::launch::async, [port = port_, upload] { return Exchange(port, upload); });
    ASSERT_TRUE(ProgressReaches(uid, "Verifying..."));
    RestartService(c.signal);
    EXPECT_NE(first.get().value_or(RawResponse{}).status, 204) << "the first update never finished";

    EXPECT_TRUE(ListedSoon(uid)) << "the new service finds the interface in update mode";
    EXPECT_TRUE(Reaches(uid, "netiofirmwareupdate"));
    EXPECT_EQ(Field(Progress(uid), "op"), "");
    EXPECT_EQ(host_->Command("usb-fault " + slot + " phase-ms 0"), "ok");
    EXPECT_EQ(Upload(uid, "image", Image("pcie.bin")).status, 204) << httpserver_testing::ServiceLog(root_->Path());
    ASSERT_TRUE(Reaches(uid, "netiodevice"));
    EXPECT_EQ(Send("GET", "/" + uid + "/firmware_version").body, "2.0.0");
  }
}

TEST_F(FirmwareUpdateEndToEnd, ASecondUploadMeanwhileIsToldAnUpdateIsUnderWay) {
  const auto [slot, uid] = PlugFresh("pcie");
  EXPECT_EQ(host_->Command("usb-fault " + slot + " phase-ms 500"), "ok");
  EnterUpdateMode(uid);
  auto first = std::async(std::launch::async, [uid = uid] { return Upload(uid, "image", Image("pcie.bin")); });
  ASSERT_TRUE(ServiceShows([&] { return !Field(Progress(uid), "op").empty(); }, std::chrono::seconds(10)));
  const RawResponse second = Upload(uid, "image", Image("pcie.bin"));
  EXPECT_EQ(second.status, 409);
  EXPECT_NE(second.body.find(kInProgress), std::string::npos) << second.body;
  EXPECT_EQ(first.get().status, 204);
}

TEST_F(FirmwareUpdateEndToEnd, UpdatePostsFromAForeignPageAreRefused) {
  const auto [slot, uid] = PlugFresh("pcie");
  ASSERT_TRUE(Reaches(uid, "netiodevice"));
  EXPECT_EQ(Send("POST", "/" + uid + "/update/servicetype", "Origin: http://elsewhere.example\r\n").status, 403);
  EXPECT_EQ(Send("POST", "/" + uid + "/update/x/servicetype").status, 404);
  // Without the interface's password, or under another site's name (a page
  // whose name was pointed at this computer), nothing restarts.
  const std::string password = std::string(HTTPProxy::kDatastorePasswordHeader) + ": " + HTTPProxy::DatastorePassword() + "\r\n";
  for (const auto& [request, status] :
       {std::pair{RequestWithout("POST", "/" + uid + "/update/servicetype", "", ""), 401},
        std::pair{RequestWithout("POST", "/" + uid + "/update/servicetype", "X: y\r\n" + password, "",
                                 "evil.example:" + std::to_string(port_)),
                  421},
        std::pair{RequestWithout("POST", "/" + uid + "/update/servicetype",
                                 "Origin: http://evil.example:" + std::to_string(port_) + "\r\n" + password, "",
                                 "evil.example:" + std::to_string(port_)),
                  421}}) {
    EXPECT_EQ(Exchange(port_, request).value_or(RawResponse{}).status, status) << request;
  }
  EXPECT_EQ(Send("GET", "/" + uid + "/update/servicetype").body, "netiodevice");
  const RawResponse restart = Send("POST", "/" + uid + "/update/servicetype", "X-Reflected: yes\r\n");
  EXPECT_EQ(restart.status, 200);
  EXPECT_FALSE(restart.headers.count("x-reflected"));
  EXPECT_TRUE(Reaches(uid, "netiofirmwareupdate"));
}

TEST_F(FirmwareUpdateEndToEnd, AnUpdateModeInterfaceWithoutStringsOrAnOutPipeIsNeverOpened) {
  for (const char* fault : {"unreadable-strings", "no-out-pipe"}) {
    SCOPED_TRACE(fault);
    const auto [slot, uid] = PlugFresh("pcie");
    EXPECT_EQ(host_->Command("usb-fault " + slot + " " + fault), "ok");
    ASSERT_TRUE(Reaches(uid, "netiodevice"));
    EXPECT_EQ(Send("POST", "/" + uid + "/update/servicetype").status, 200);
    // It leaves the bus and comes back as nothing the updater can talk to.
    EXPECT_TRUE(Reaches(uid, "offline", "/update/servicetype"));
    EXPECT_EQ(Upload(uid, "image", Image("pcie.bin")).status, 409);
  }
}

}  // namespace
