// The firmware-update URLs over real HTTP, with the updater played by the test:
// which method, last segment and mode give which answer, the restart request
// handed to the interface's forwarder, and the image upload with its results.

#include "HTTPProxy/DatastorePassword.h"
#include "HTTPServer/Firmware/UpdateProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HTTP/CORSProcessor.h"
#include "HTTP/HTTPCore.h"
#include "HTTP/tests/LambdaProcessor.h"
#include "HTTPServer/ConnectedUids.h"
#include "HTTPServer/Firmware/UpdateModeNotice.h"
#include "HTTPServer/InterfaceForwarder.h"
#include "platform/debug/DebugOutput.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"

namespace {

using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::RawResponse;

constexpr char kRunning[] = "ab12";   // a running interface with a forwarder
constexpr char kUpdating[] = "up01";  // an interface in USB update mode
constexpr char kModel[] = "Tessaro 8";

// Plays the updater: one interface in update mode, the image checks, a
// running interface's return in update mode, and an update whose end the
// test decides.
class ScriptedUpdater : public USBUpdater::Updater {
 public:
  // How a started update ends. With kNow the completion has its result before Update returns; with
  // kDropped the updater lets go of it without a value; with kNever it keeps the completion alive
  // in `kept`, so that a waiter sees neither a result nor a broken promise.
  enum class End { kNow, kDropped, kNever };

  USBUpdater::Error IsUpdateDevice(const std::string& uid) override {
    std::lock_guard lock(mutex);
    return updating.count(uid) ? USBUpdater::kSuccess : USBUpdater::kNotFound;
  }
  USBUpdater::Error GetModelName(const std::string& uid, std::string& modelName) override {
    // IsUpdateDevice takes the mutex itself and releases it on return. The mutex is not recursive,
    // so this method and GetProgress must not hold it when they call.
    if (IsUpdateDevice(uid) != USBUpdater::kSuccess) return USBUpdater::kNotFound;
    modelName = kModel;
    return USBUpdater::kSuccess;
  }
  USBUpdater::Error GetProgress(const std::string& uid, USBUpdater::Progress& progress) override {
    if (IsUpdateDevice(uid) != USBUpdater::kSuccess) return USBUpdater::kNotFound;
    progress = {"Downloading...", 4096, 1048576, false};
    return USBUpdater::kSuccess;
  }
  USBUpdater::Error Update(const std::string& uid, const std::string& image,
                           USBUpdater::Completion completion) override {
    std::lock_guard lock(mutex);
    // Recorded before any check, so `images` also holds uploads that are then refused. An empty
    // `images` therefore proves that a request never got as far as the updater.
    images.push_back(image);
    if (!updating.count(uid)) return USBUpdater::kNotFound;
    // A refusal at the start leaves the completion untouched; `end` and `result` count only when
    // `started` is kSuccess.
    if (started != USBUpdater::kSuccess) return started;
    if (end == End::kNow) {
      completion->set_value(result);
    } else if (end == End::kNever) {
      // Holding the promise here is what makes the wait run into its time limit. Were it released,
      // the waiter would be woken by a broken promise, which is the kDropped case.
      kept = std::move(completion);
    }
    return USBUpdater::kSuccess;
  }
  USBUpdater::Error CheckImage(const std::string&, const std::optional<std::string>& modelName) override {
    std::lock_guard lock(mutex);
    // An empty optional records that the check was made without a known model, which the tests
    // tell apart from a check that was not made at all.
    checkedFor.push_back(modelName);
    return checked;
  }
  USBUpdater::Error WaitForUpdateDevice(const std::string& uid, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex);
    if (!comesBack) return USBUpdater::kNotFound;
    // Returns at once, whatever time it is given. Adding the identifier is the interface's return
    // in update mode: without it the Update that follows would answer kNotFound.
    updating.insert(uid);
    return USBUpdater::kSuccess;
  }

  std::mutex mutex;
  std::set<std::string> updating{kUpdating};
  std::vector<std::string> images;
  USBUpdater::Error started = USBUpdater::kSuccess;
  End end = End::kNow;
  USBUpdater::Error result = USBUpdater::kSuccess;
  USBUpdater::Completion kept;
  USBUpdater::Error checked = USBUpdater::kSuccess;
  std::vector<std::optional<std::string>> checkedFor;  // the model each check was given
  bool comesBack = true;
};

// Plays the running interface's forwarder: it names the interface's model on
// its pages, answers anything else with what it was asked, and tells a restart
// into update mode from a client's request.
class RecordingForwarder : public InterfaceForwarder {
 public:
  struct Forwarded {
    HTTP::Request request;
    bool restart;
  };

  bool CanHandle(const HTTP::Request& request) override {
    // The slash after the identifier is part of the match, so "/ab12/" is taken but "/ab12" and
    // "/ab123/x" are not. Paths under "/ab12/update/" match as well, which is why the update
    // processor has to be asked first.
    return request.path.rfind(std::string("/") + kRunning + "/", 0) == 0;
  }
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override {
    return Record(std::move(request), false);
  }
  // Records and answers as Handle does; only the flag differs, and it is how a test sees which of
  // the two ways a request came in.
  std::unique_ptr<HTTP::RequestBodyHandler> RestartIntoUpdateMode(HTTP::Request request) override {
    return Record(std::move(request), true);
  }

  // What the interface was asked, as "method path".
  std::vector<std::string> Asked() {
    std::lock_guard lock(mutex);
    std::vector<std::string> asked;
    for (const Forwarded& each : forwarded) asked.push_back(each.request.method + " " + each.request.path);
    return asked;
  }

  std::mutex mutex;
  std::vector<Forwarded> forwarded;
  bool namesModel = true;    // its pages name its model
  bool takesRestart = true;  // it restarts into update mode when asked

 private:
  std::unique_ptr<HTTP::RequestBodyHandler> Record(HTTP::Request request, bool restart) {
    std::lock_guard lock(mutex);
    // The answer is made from the request's method and path, so it has to be ready before the
    // request is moved into the list.
    HTTP::Response answer = Answer(request, restart);
    forwarded.push_back({std::move(request), restart});
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(std::move(answer));
  }
  HTTP::Response Answer(const HTTP::Request& request, bool restart) const {
    // Comes before the restart check, so the model's page answers the same whatever `takesRestart`
    // says. The 404 stands for an interface that does not tell its model; the image check then
    // gets no model.
    if (request.path == std::string("/") + kRunning + "/model_name") {
      return namesModel ? HTTP::testing::TextResponse(200, {}, kModel) : HTTP::testing::TextResponse(404, {}, "");
    }
    if (restart && !takesRestart) return HTTP::testing::TextResponse(500, {}, "");
    // Echoing the method and path lets a test see what arrived: "/ab12/update/servicetype" reaches
    // the forwarder as "/ab12/servicetype".
    return HTTP::testing::TextResponse(200, {}, "device " + request.method + " " + request.path);
  }
};

// Runs the update processor in a real HTTP server, with the scripted updater and the recording
// forwarder around it. Each test gets a fresh server and fresh fakes; the set of connected
// identifiers is the one piece of state shared by the process.
class UpdateProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The set outlives a test, so it is emptied before and after each one; otherwise an identifier
    // left by another test would look like a running interface here.
    ConnectedUids::Instance().Clear();
    ConnectedUids::Instance().Add(kRunning);
    // The order of adding matters: the forwarder also accepts "/ab12/update/servicetype", so the
    // update processor, inside its CORS wrapper, is added before it. The callback names the one
    // foreign origin that may post.
    core.AddProcessor(std::make_shared<HTTP::CORSProcessor>(std::make_unique<UpdateProcessor>(
        core.chain, updater, settings, [](const std::string& origin) { return origin == "http://listed:1280"; })));
    core.AddProcessor(std::make_shared<UpdateModeNotice>(updater));
    core.AddProcessor(forwarder);
  }
  void TearDown() override { ConnectedUids::Instance().Clear(); }

  // With the interface's password while `password` is set.
  std::optional<RawResponse> Send(const std::string& method, const std::string& target, const std::string& headers = "",
                                  const std::string& body = "") {
    // Added to each request unless a test clears `withPassword`, so that a refusal in the other
    // tests has some other cause. The password test clears it and passes its own header instead.
    const std::string password =
        withPassword ? std::string(HTTPProxy::kDatastorePasswordHeader) + ": " + HTTPProxy::DatastorePassword() + "\r\n"
                     : "";
    // The Host header says port 1280 whatever port the server really got; the origin test uses
    // that same name for the service's own pages.
    return Exchange(core.server.GetPort(),
                    method + " " + target + " HTTP/1.1\r\nHost: localhost:1280\r\n" + headers + password +
                        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  // A form as the control page posts it, with the fields in order.
  std::optional<RawResponse> Upload(const std::string& uid,
                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                    const std::string& headers = "") {
    // The line break after a value belongs to the next boundary line, not to the value, so a field
    // of 1024 characters arrives as exactly 1024 bytes and the size limit can be tested to the
    // byte.
    std::string body;
    for (const auto& [name, value] : fields) {
      body += "--bound\r\nContent-Disposition: form-data; name=\"" + name +
              "\"; filename=\"image.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + value + "\r\n";
    }
    body += "--bound--\r\n";
    return Send("POST", "/" + uid + "/update/update", headers + "Content-Type: multipart/form-data; boundary=bound\r\n",
                body);
  }

  // Declared first, so it is destroyed last and is still in place while the server and the fakes
  // go away.
  platform::ScopedTestRoot root;
  std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
  // Images may have up to 1024 bytes. The short wait keeps the case of an update that never ends
  // from holding up the test.
  FirmwareUpdateSettings settings{1024, std::chrono::milliseconds(100)};
  // Port 0 lets the system pick a free port, so test runs side by side do not collide; Send asks
  // the server which one it got.
  HTTPCore core{0};
  bool withPassword = true;
  std::shared_ptr<RecordingForwarder> forwarder = std::make_shared<RecordingForwarder>();
};

const std::string kInProgress = "There is an update in progress. Please wait until it is finished.";
const std::string kUpdateModeNotice =
    "The interface up01 waits in update mode for a firmware image: its own pages are back once it has taken one. "
    "Give it one with \"Update firmware\" beside it on the list of interfaces (/).";
// The numbers are quoted as strings, and each of the five lines, the last included, ends with a
// line break.
const std::string kProgress = "{\n\t\"op\": \"Downloading...\",\n\t\"done\": \"4096\",\n\t\"total\": \"1048576\"\n}\n";

// The identifiers stand for the three modes: ab12 runs, up01 is in update mode and zz99 is
// unknown. A GET for servicetype is answered in each of them, while the other GETs under
// "/update/" give 409 unless the interface is in update mode.
TEST_F(UpdateProcessorTest, EachMethodSegmentAndModeHasItsAnswer) {
  struct Case {
    const char* method;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/ab12/update/servicetype", 200, "netiodevice"},
      {"GET", "/up01/update/servicetype", 200, "netiofirmwareupdate"},
      {"GET", "/zz99/update/servicetype", 200, "offline"},
      {"GET", "/up01/servicetype", 200, "netiofirmwareupdate"},
      {"GET", "/ab12/servicetype", 200, "device GET /ab12/servicetype"},
      {"GET", "/ab12/update/progress", 409, kInProgress},
      {"GET", "/zz99/update/uid", 409, kInProgress},
      {"GET", "/up01/update/uid", 200, "up01"},
      {"GET", "/up01/update/model_name", 200, kModel},
      {"GET", "/up01/update/progress", 200, kProgress},
      {"GET", "/up01/update/other", 404, "Not Found"},
      {"GET", "/up01/update/", 404, "Not Found"},
      {"DELETE", "/up01/update/progress", 405, "Method Not Allowed"},
      {"PUT", "/ab12/update/servicetype", 405, "Method Not Allowed"},
      {"POST", "/up01/update/servicetype", 200, ""},
      {"POST", "/ab12/update/servicetype", 200, "device POST /ab12/servicetype"},
      {"POST", "/ab12/update/x/servicetype", 404, "Not Found"},
      {"POST", "/zz99/update/servicetype", 405, "Method Not Allowed"},
      {"POST", "/zz99/update/update", 409, kInProgress},
      {"POST", "/up01/update/other", 404, "Not Found"},
      // An interface in update mode has no pages of its own: every other path
      // under its identifier says so, where the server would answer a bare 404.
      {"GET", "/up01/", 503, kUpdateModeNotice},
      {"GET", "/up01", 503, kUpdateModeNotice},
      {"GET", "/up01/datastore", 503, kUpdateModeNotice},
      {"POST", "/up01/datastore/x", 503, kUpdateModeNotice},
      {"GET", "/ab12/", 200, "device GET /ab12/"},
      {"GET", "/zz99/", 404, "Not Found"},
  };
  for (const Case& check : cases) {
    const auto answer = Send(check.method, check.target);
    ASSERT_TRUE(answer) << check.method << " " << check.target;
    EXPECT_EQ(answer->status, check.status) << check.method << " " << check.target;
    EXPECT_EQ(answer->body, check.body) << check.method << " " << check.target;
    // Every answer of the processor is readable from the pages of other hosts.
    const bool processed = check.target.find("/update/") != std::string::npos || check.target == "/up01/servicetype";
    // The forwarder's answers, the notice's and the server's own 404 must come without the header,
    // so a count of 0 also shows that the processor did not take the request.
    EXPECT_EQ(answer->headers.count("access-control-allow-origin"), processed ? 1u : 0u) << check.target;
  }
}

// The same lists come back although this path takes a POST: the wrapper answers OPTIONS itself and
// does not ask the processor what the path accepts.
TEST_F(UpdateProcessorTest, ThePreflightIsAnsweredByTheWrapper) {
  const auto answer = Send("OPTIONS", "/up01/update/update", "Origin: http://elsewhere\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->headers.at("access-control-allow-methods"), "GET");
  EXPECT_EQ(answer->headers.at("access-control-allow-headers"), "If-None-Match");
}

// The first request goes through the update processor, which drops "/update" from the path and
// keeps the client's headers. The second has that shortened path from the start and goes straight
// to the forwarder, so the path alone cannot tell a restart from a client's request.
TEST_F(UpdateProcessorTest, TheRestartRequestReachesTheForwardersRestart) {
  ASSERT_TRUE(Send("POST", "/ab12/update/servicetype", "X-Other: 1\r\n"));
  ASSERT_TRUE(Send("POST", "/ab12/servicetype"));
  std::lock_guard lock(forwarder->mutex);
  ASSERT_EQ(forwarder->forwarded.size(), 2u);
  EXPECT_TRUE(forwarder->forwarded[0].restart);
  EXPECT_EQ(forwarder->forwarded[0].request.path, "/ab12/servicetype");
  EXPECT_EQ(forwarder->forwarded[0].request.headers.at("X-Other"), "1");
  EXPECT_FALSE(forwarder->forwarded[1].restart) << "a client's own POST is no restart";
}

TEST_F(UpdateProcessorTest, ARestartGoesToNoProcessorButAnInterfacesForwarder) {
  // Puts a processor in the forwarder's place that accepts the same paths but is not an
  // InterfaceForwarder. Choosing by CanHandle alone would send it the restart.
  core.RemoveProcessor(forwarder);
  const std::string prefix = std::string("/") + kRunning + "/";
  core.AddProcessor(std::make_shared<HTTP::testing::LambdaProcessor>(
      [prefix](const HTTP::Request& request) { return request.path.rfind(prefix, 0) == 0; },
      [](HTTP::Request) -> std::unique_ptr<HTTP::RequestBodyHandler> {
        ADD_FAILURE() << "the restart reached a processor that is no interface's forwarder";
        return std::make_unique<HTTP::IgnoredRequestBodyHandler>(HTTP::testing::TextResponse(200, {}, ""));
      }));
  // The same answer as for an identifier nobody knows, although ab12 is still listed as connected.
  EXPECT_EQ(Send("POST", "/ab12/update/servicetype")->status, 405);
}

TEST_F(UpdateProcessorTest, NoAnswerCopiesTheRequestsHeaders) {
  for (const auto& [method, target] :
       {std::pair{"GET", "/up01/update/progress"}, std::pair{"POST", "/up01/update/servicetype"},
        std::pair{"GET", "/up01/update/uid"}}) {
    const auto answer = Send(method, target, "X-Echo: reflected\r\nCookie: secret=1\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers.count("x-echo"), 0u) << target;
    EXPECT_EQ(answer->headers.count("cookie"), 0u) << target;
    // The list of exposed headers is checked too, since a header's name could be copied there even
    // when the header itself is not.
    EXPECT_EQ(answer->headers.at("access-control-expose-headers").find("X-Echo"), std::string::npos);
  }
}

TEST_F(UpdateProcessorTest, TheProgressIsFiveLines) {
  // The last field is true here and false in the scripted updater, yet both give kProgress: it
  // does not show in the text.
  EXPECT_EQ(ProgressText({"Downloading...", 4096, 1048576, true}), kProgress);
  EXPECT_EQ(ProgressText({}), "{\n\t\"op\": \"\",\n\t\"done\": \"0\",\n\t\"total\": \"0\"\n}\n");
}

// Segments count from 1 and the leading slash is optional, so "/ab12" and "ab12" both start with
// "ab12". A path ending in a slash has an empty last segment, not the one before the slash.
TEST_F(UpdateProcessorTest, PathSegmentsAreCutAtSlashes) {
  EXPECT_EQ(PathSegment("/ab12/update/uid", 1), "ab12");
  EXPECT_EQ(PathSegment("/ab12", 1), "ab12");
  EXPECT_EQ(PathSegment("/", 1), "");
  EXPECT_EQ(PathSegment("ab12", 1), "ab12");
  EXPECT_EQ(LastPathSegment("/ab12/update/uid"), "uid");
  EXPECT_EQ(LastPathSegment("/ab12/update/"), "");
  EXPECT_EQ(LastPathSegment("ab12"), "ab12");
}

TEST_F(UpdateProcessorTest, TheUploadsResultBecomesTheAnswer) {
  const std::string failed = "Update failed to upload into device. Please try again";
  // An update can fail in two places: Update refuses it (`started`), or it starts and its
  // completion later brings an error (`result`) or none at all (`end`). The rows refused at the
  // start carry plain values in the other two fields, which are not reached.
  struct Case {
    USBUpdater::Error started;
    ScriptedUpdater::End end;
    USBUpdater::Error result;
    int status;
    std::string body;
    std::string logged;
  };
  const Case cases[] = {
      {USBUpdater::kSuccess, ScriptedUpdater::End::kNow, USBUpdater::kSuccess, 204, "", ""},
      {USBUpdater::kBadSignature, ScriptedUpdater::End::kNow, USBUpdater::kSuccess, 403,
       "Update was not properly signed or incomplete. Please re-download and try again.",
       "Signature is invalid or image is malformed."},
      {USBUpdater::kWrongModel, ScriptedUpdater::End::kNow, USBUpdater::kSuccess, 403,
       "The update does not apply to your device.", "uploadeed file is not for device"},
      {USBUpdater::kFailed, ScriptedUpdater::End::kNow, USBUpdater::kSuccess, 403, failed, "Error performing update"},
      {USBUpdater::kInProgress, ScriptedUpdater::End::kNow, USBUpdater::kSuccess, 409, kInProgress,
       "Another update of the device is under way"},
      {USBUpdater::kSuccess, ScriptedUpdater::End::kNow, USBUpdater::kFailed, 403, failed, "Error performing update"},
      {USBUpdater::kSuccess, ScriptedUpdater::End::kDropped, USBUpdater::kSuccess, 403, failed, "without a result"},
      {USBUpdater::kSuccess, ScriptedUpdater::End::kNever, USBUpdater::kSuccess, 403, failed, "did not end within"},
  };
  for (const Case& check : cases) {
    updater->started = check.started;
    updater->end = check.end;
    updater->result = check.result;
    // A new capture for each case, so that a line logged by an earlier one cannot satisfy this
    // one.
    platform::DebugOutputCapture log;
    const auto answer = Upload(kUpdating, {{"image", "signed image"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, check.status) << check.logged;
    EXPECT_EQ(answer->body, check.body) << check.logged;
    EXPECT_NE(log.Text().find(check.logged), std::string::npos) << check.logged;
  }
  std::lock_guard lock(updater->mutex);
  // Each case's image reached the updater once, the refused ones included: the processor leaves
  // the verdict on an image in update mode to Update.
  EXPECT_EQ(updater->images, std::vector<std::string>(std::size(cases), "signed image"));
}

TEST_F(UpdateProcessorTest, OnlyTheImageFieldGoesToTheUpdater) {
  // The other field is 2000 bytes, over the limit of 1024, and the upload still succeeds: the
  // limit counts the image alone. A form without an image field hands the updater an empty image,
  // which the scripted one accepts.
  ASSERT_EQ(Upload(kUpdating, {{"other", std::string(2000, 'o')}, {"image", "the image"}})->status, 204);
  ASSERT_EQ(Upload(kUpdating, {{"other", "x"}})->status, 204);
  std::lock_guard lock(updater->mutex);
  EXPECT_EQ(updater->images, (std::vector<std::string>{"the image", ""}));
}

// The limit itself is still allowed: 1024 bytes go through and 1025 do not. The single recorded
// image is the first one, so nothing of the larger upload was passed on.
TEST_F(UpdateProcessorTest, AnImageOverTheLimitIsAnswered413AndGoesNowhere) {
  EXPECT_EQ(Upload(kUpdating, {{"image", std::string(1024, 'i')}})->status, 204);
  EXPECT_EQ(Upload(kUpdating, {{"image", std::string(1025, 'i')}})->status, 413);
  std::lock_guard lock(updater->mutex);
  EXPECT_EQ(updater->images.size(), 1u);
}

TEST_F(UpdateProcessorTest, PostsFromForeignOriginsAreRefusedAndLogged) {
  platform::DebugOutputCapture log;
  // The password is sent along, so these refusals come from the origin alone. The opaque origin
  // "null" is refused, and so is the service's own host and port under https, because the scheme
  // counts too.
  EXPECT_EQ(Upload(kUpdating, {{"image", "x"}}, "Origin: http://evil.example\r\n")->status, 403);
  EXPECT_EQ(Send("POST", "/ab12/update/servicetype", "Origin: null\r\n")->status, 403);
  EXPECT_EQ(Send("POST", "/ab12/update/servicetype", "Origin: https://localhost:1280\r\n")->status, 403);
  EXPECT_NE(log.Text().find("from origin http://evil.example"), std::string::npos);
  {
    // The block releases both locks before the next requests. The fakes take the same mutexes
    // while they answer, so a request sent with a lock held would get no answer.
    std::lock_guard lock(updater->mutex);
    EXPECT_TRUE(updater->images.empty());
    std::lock_guard forwardedLock(forwarder->mutex);
    EXPECT_TRUE(forwarder->forwarded.empty());
  }
  // This service's own pages, under any letter case, the listed ones, and GETs.
  EXPECT_EQ(Upload(kUpdating, {{"image", "x"}}, "Origin: http://LocalHost:1280\r\n")->status, 204);
  EXPECT_EQ(Send("POST", "/ab12/update/servicetype", "Origin: http://listed:1280\r\n")->status, 200);
  // A GET changes nothing on the interface and is answered whatever its origin.
  EXPECT_EQ(Send("GET", "/up01/update/progress", "Origin: http://evil.example\r\n")->status, 200);
}

TEST_F(UpdateProcessorTest, RestartAndUploadNeedTheInterfacesPassword) {
  withPassword = false;
  const std::string header = std::string(HTTPProxy::kDatastorePasswordHeader) + ": ";
  // No header, an empty one, a wrong one, and the right password with one character too many; the
  // last would pass a check that compared only the beginning.
  for (const std::string& given :
       {std::string(), header + "\r\n", header + "wrong\r\n", header + HTTPProxy::DatastorePassword() + "x\r\n"}) {
    platform::DebugOutputCapture log;
    const auto restart = Send("POST", "/ab12/update/servicetype", given);
    ASSERT_TRUE(restart);
    EXPECT_EQ(restart->status, 401) << given;
    // The 401 names the header in which the password is expected.
    EXPECT_EQ(restart->headers.at("www-authenticate"), HTTPProxy::kDatastorePasswordHeader);
    const auto upload = Upload(kUpdating, {{"image", "signed image"}}, given);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 401) << given;
    EXPECT_NE(log.Text().find("without the interface's password"), std::string::npos);
  }
  {
    std::lock_guard lock(updater->mutex);
    EXPECT_TRUE(updater->images.empty());
    std::lock_guard forwardedLock(forwarder->mutex);
    EXPECT_TRUE(forwarder->forwarded.empty());
  }
  // The same two requests now succeed, which shows that only the password was missing before.
  withPassword = true;
  EXPECT_EQ(Send("POST", "/ab12/update/servicetype")->status, 200);
  EXPECT_EQ(Upload(kUpdating, {{"image", "signed image"}})->status, 204);
}

// An image for a running interface: checked (against the model its pages
// name) before anything restarts it, then the restart through its forwarder,
// its return in update mode, and the update.
TEST_F(UpdateProcessorTest, AnImageForARunningInterfaceIsCheckedBeforeTheInterfaceRestarts) {
  const std::string model = "GET /ab12/model_name";
  const std::string restart = "POST /ab12/servicetype";
  // `checked` to `comesBack` set up the fakes; the rest is what must follow. An `asked` holding
  // only the model's page means that the interface was not restarted, and `updated` says whether
  // the image reached Update.
  struct Case {
    const char* name;
    USBUpdater::Error checked;
    bool namesModel, takesRestart, comesBack;
    int status;
    std::string body;
    std::vector<std::string> asked;
    std::optional<std::string> modelChecked;
    bool updated;
  };
  // The rows follow the upload's steps, each failing one step later: the check gives 403, a
  // refused restart 502 and an interface that stays away 504. Not knowing the model stops nothing;
  // the image is then checked without one.
  const Case cases[] = {
      {"bad signature",
       USBUpdater::kBadSignature,
       true,
       true,
       true,
       403,
       "Update was not properly signed or incomplete. Please re-download and try again.",
       {model},
       kModel,
       false},
      {"wrong model",
       USBUpdater::kWrongModel,
       true,
       true,
       true,
       403,
       "The update does not apply to your device.",
       {model},
       kModel,
       false},
      {"good image", USBUpdater::kSuccess, true, true, true, 204, "", {model, restart}, kModel, true},
      {"model untold", USBUpdater::kSuccess, false, true, true, 204, "", {model, restart}, std::nullopt, true},
      {"restart refused",
       USBUpdater::kSuccess,
       true,
       false,
       true,
       502,
       "The interface did not restart into update mode. Please try again.",
       {model, restart},
       kModel,
       false},
      {"never back",
       USBUpdater::kSuccess,
       true,
       true,
       false,
       504,
       "The interface restarted but did not come back in update mode.",
       {model, restart},
       kModel,
       false},
  };
  for (const Case& check : cases) {
    SCOPED_TRACE(check.name);
    {
      std::lock_guard lock(updater->mutex);
      updater->checked = check.checked;
      updater->comesBack = check.comesBack;
      // A successful case leaves ab12 in this set through WaitForUpdateDevice. Without the reset
      // the next case would find the interface already in update mode and would not test the
      // restart.
      updater->updating = {kUpdating};
      updater->images.clear();
      updater->checkedFor.clear();
    }
    {
      std::lock_guard lock(forwarder->mutex);
      forwarder->namesModel = check.namesModel;
      forwarder->takesRestart = check.takesRestart;
      forwarder->forwarded.clear();
    }
    const auto answer = Upload(kRunning, {{"image", "signed image"}}, "X-Page: mine\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, check.status);
    EXPECT_EQ(answer->body, check.body);
    // Asked takes the forwarder's mutex itself, so it must be called without that lock held.
    EXPECT_EQ(forwarder->Asked(), check.asked);
    std::lock_guard lock(updater->mutex);
    // Exactly one check for each upload, with the model the interface named, or none where its
    // page gave 404.
    EXPECT_EQ(updater->checkedFor, std::vector<std::optional<std::string>>{check.modelChecked});
    EXPECT_EQ(updater->images, check.updated ? std::vector<std::string>{"signed image"} : std::vector<std::string>{});
  }
  // The restart, which the forwarder marks as the host's own, carries what the
  // uploading page sent, but not the image's body.
  std::lock_guard lock(forwarder->mutex);
  // The last request recorded is the restart of the last case, "never back": the interface was
  // asked to restart, and no request followed it.
  ASSERT_TRUE(forwarder->forwarded.back().restart);
  const HTTP::HeaderMap& restartHeaders = forwarder->forwarded.back().request.headers;
  EXPECT_EQ(restartHeaders.at(HTTPProxy::kDatastorePasswordHeader), HTTPProxy::DatastorePassword());
  EXPECT_EQ(restartHeaders.at("X-Page"), "mine");
  // These two headers describe the multipart form. Copied to a restart that has no body, they
  // would announce bytes that do not come.
  EXPECT_EQ(restartHeaders.count("Content-Length") + restartHeaders.count("Content-Type"), 0u);
}

}  // namespace
