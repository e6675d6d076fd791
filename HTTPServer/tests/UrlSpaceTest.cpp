// The service's URL space over real HTTP, as a browser or another host sees it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HTTPServer/tests/AppTesting.h"
#include "HTTPServer/tests/SiteFiles.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"

namespace {

namespace fs = std::filesystem;
using httpserver_testing::InProcessClients;
using httpserver_testing::RunningApp;
using httpserver_testing::ScriptedDevices;
using httpserver_testing::WriteFile;
using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::RawResponse;

// One request and its expected answer. The name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct UrlCase {
  const char* name;
  const char* method;
  // Sent unchanged in the request line, so dots, escapes and queries reach the server as written.
  const char* target;
  int status;
  const char* body;  // null: not checked
};

// One server answers all the cases of a suite, so a test must not change what the others see.
// GoogleTest counts the table's cases and the TEST_F tests as two suites, so the set-up and the
// tear-down run once for each. GetParam may be used only in the TEST_P.
class UrlSpaceTest : public ::testing::TestWithParam<UrlCase> {
 protected:
  static void SetUpTestSuite() {
    root = new platform::ScopedTestRoot;
    const fs::path www = root->Path() / "www";
    WriteFile(www / "quvo_avb_list.html", "start page");
    WriteFile(www / "app.js", "script");
    // The folder has the same name as the interface added below, so a path under it could go to
    // the file or to the forwarder.
    WriteFile(www / "ab12" / "local.txt", "a file under an identifier");
    WriteFile(root->Path() / "outside.txt", "outside");
    devices = new ScriptedDevices;
    clients = new InProcessClients;
    app = new RunningApp({0, www.string()}, *devices, *clients);
    // Added once the app exists, so the app has to pick up an interface that arrives later.
    devices->Add({7, "ab12"});
  }
  static void TearDownTestSuite() {
    // The app goes first because it works with the clients, the devices and the root's files.
    delete app;
    delete clients;
    delete devices;
    delete root;
  }

  static platform::ScopedTestRoot* root;
  static ScriptedDevices* devices;
  static InProcessClients* clients;
  static RunningApp* app;
};

platform::ScopedTestRoot* UrlSpaceTest::root;
ScriptedDevices* UrlSpaceTest::devices;
InProcessClients* UrlSpaceTest::clients;
RunningApp* UrlSpaceTest::app;

TEST_P(UrlSpaceTest, Answers) {
  const UrlCase& wanted = GetParam();
  // "Connection: close" asks the server to end the connection after this one answer, and the zero
  // length tells it that no body follows a POST or PUT.
  const std::optional<RawResponse> answer =
      Exchange(app->Port(), std::string(wanted.method) + " " + wanted.target +
                                " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, wanted.status);
  if (wanted.body) {
    EXPECT_EQ(answer->body, wanted.body);
  }
}

// Fixed paths match exactly: a trailing slash or another case gives 404, while a query is ignored.
// A file comes before the forwarder: "/ab12/local.txt" exists and is served, "/ab12/datastore"
// does not and goes to interface ab12, and "/cd34/datastore" has neither a file nor an interface,
// so it ends as 404. The forwarder takes any method, as the DELETE shows, while fixed paths and
// files answer 405 to the wrong one. The update paths are answered apart from the forwarder, with
// their own statuses 409 and 401.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlSpaceTest,
    ::testing::Values(
        UrlCase{"ServiceType", "GET", "/servicetype", 200, "netiohost"},
        UrlCase{"ServiceTypePost", "POST", "/servicetype", 405, "Method Not Allowed"},
        UrlCase{"ServiceTypeTrailingSlash", "GET", "/servicetype/", 404, nullptr},
        UrlCase{"ServiceTypeOtherCase", "GET", "/ServiceType", 404, nullptr},
        UrlCase{"ServiceTypeWithQuery", "GET", "/servicetype?x=1", 200, "netiohost"},
        UrlCase{"UsbUpdate", "GET", "/supports_usb_update", 200, "yes"},
        UrlCase{"UsbUpdatePut", "PUT", "/supports_usb_update", 405, "Method Not Allowed"},
        UrlCase{"ConnectedDevices", "GET", "/connected_devices", 200, R"([{"url":"ab12/","uid":"ab12"}])"},
        UrlCase{"ConnectedDevicesPost", "POST", "/connected_devices", 405, "Method Not Allowed"},
        UrlCase{"ConnectedDevicesOptions", "OPTIONS", "/connected_devices", 405, "Method Not Allowed"},
        UrlCase{"ConnectedDevicesTrailingSlash", "GET", "/connected_devices/", 404, nullptr},
        UrlCase{"Root", "GET", "/", 200, "start page"},
        UrlCase{"Index", "GET", "/index", 200, "start page"},
        UrlCase{"IndexHtml", "GET", "/index.html", 200, "start page"},
        UrlCase{"IndexHtmNotRewritten", "GET", "/index.htm", 404, nullptr},
        UrlCase{"IndexOtherCaseNotRewritten", "GET", "/Index.html", 404, nullptr},
        UrlCase{"StartPage", "GET", "/quvo_avb_list.html", 200, "start page"},
        UrlCase{"File", "GET", "/app.js", 200, "script"},
        UrlCase{"FilePost", "POST", "/app.js", 405, "Method Not Allowed"},
        UrlCase{"Traversal", "GET", "/../outside.txt", 404, nullptr},
        UrlCase{"EncodedTraversal", "GET", "/%2e%2e/outside.txt", 404, nullptr},
        UrlCase{"FileBeforeForwarder", "GET", "/ab12/local.txt", 200, "a file under an identifier"},
        UrlCase{"Forwarded", "GET", "/ab12/datastore", 200, "device ab12"},
        UrlCase{"UpdateServiceType", "GET", "/ab12/update/servicetype", 200, "netiodevice"},
        UrlCase{"UpdateOfAnInterfaceNotInUpdateMode", "GET", "/ab12/update/progress", 409,
                "There is an update in progress. Please wait until it is finished."},
        UrlCase{"UpdateRestartWithoutPassword", "POST", "/ab12/update/servicetype", 401,
                "The interface's password is missing or wrong."},
        UrlCase{"ForwardedAnyMethod", "DELETE", "/ab12/anything", 200, "device ab12"},
        UrlCase{"UnknownInterface", "GET", "/cd34/datastore", 404, nullptr},
        UrlCase{"Nothing", "GET", "/nothing", 404, nullptr}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST_F(UrlSpaceTest, FixedAnswersCarryNoContentType) {
  const auto answer = Exchange(app->Port(), "GET /servicetype HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(answer.has_value());
  // The header names are looked up in lower case, the form in which the client's map holds them.
  EXPECT_EQ(answer->headers.count("content-type"), 0u);
  // The length of "netiohost".
  EXPECT_EQ(answer->headers.at("content-length"), "9");
}

// With "localhost" as the host, the table gets 200 for these same four paths. Here only the host
// name differs, so the 421 comes from the host check, whichever part would have answered the path.
TEST_F(UrlSpaceTest, EveryPathRefusesAHostNameThatIsNotThisComputers) {
  for (const char* target : {"/servicetype", "/connected_devices", "/ab12/datastore", "/ab12/update/servicetype"}) {
    const auto answer = Exchange(app->Port(), std::string("GET ") + target +
                                                  " HTTP/1.1\r\nHost: evil.example:1280\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 421) << target;
  }
}

TEST(UrlSpacePortTest, APortAlreadyTakenFailsTheStart) {
  platform::ScopedTestRoot root;
  ScriptedDevices devices;
  InProcessClients clients;
  // Must stay alive until the end of the test, since it holds the port the second app asks for.
  RunningApp first({0, root.Path().string()}, devices, clients);
  ScriptedDevices otherDevices;
  // The failure has to come out of the constructor, so that no half-started app is left behind.
  EXPECT_THROW(RunningApp({first.Port(), root.Path().string()}, otherDevices, clients), std::runtime_error);
}

}  // namespace
