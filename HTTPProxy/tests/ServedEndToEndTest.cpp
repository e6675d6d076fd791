// The interface reached as a browser reaches it: over TCP to the HTTP server,
// through the forwarder in its processor chain, the proxy packets and the
// interface's own HTTP server, and back.

#include <gtest/gtest.h>

#include <string>

#include "DriverCommon/DataStore/JsonTree.h"
#include "HTTP/HTTPCore.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/testing/ProxiedInterface.h"
#include "platform/httpapi/testing/LoopbackClient.h"

namespace HTTPProxy {
namespace {

using loopback::ProxiedInterface;
using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::RawResponse;

// Puts the forwarder for the 'HTTP' route into a real server's processor chain, so each request of
// a test crosses the whole path to the interface and back.
struct ServedInterface : ::testing::Test {
  ServedInterface() { core.AddProcessor(proxied.forwarder(FourCharCode("HTTP"))); }

  RawResponse Get(const std::string& path) {
    auto response = Exchange(core.server.GetPort(), "GET /" + std::string(ProxiedInterface::kUid) + path +
                                                        " HTTP/1.1\r\nHost: test\r\n\r\n");
    // A failed exchange is recorded here, and the empty response returned lets the caller's own
    // checks run on without a crash.
    EXPECT_TRUE(response);
    return response.value_or(RawResponse{});
  }

  RawResponse Post(const std::string& path, const std::string& password, const std::string& value) {
    std::string body = "json=";
    // Each byte is escaped, so quotes and "&" cannot break the form: a quote becomes %22. The
    // unsigned type matters, since a negative char would print as eight hexadecimal digits and be
    // cut to fit `escaped`.
    for (unsigned char c : DatastoreValueJson(value)) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      body += escaped;
    }
    auto response = Exchange(core.server.GetPort(),
                             "POST /" + std::string(ProxiedInterface::kUid) + path +
                                 " HTTP/1.1\r\nHost: test\r\nUnsecure-Auth-QUVO: " + password +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(response);
    return response.value_or(RawResponse{});
  }

  // Declared before `core`, so the server is destroyed first, while the interface behind its
  // forwarder still exists. Port 0 lets the system choose a free port, which GetPort then reports.
  ProxiedInterface proxied;
  HTTPCore core{0};
};

TEST_F(ServedInterface, DatastoreIsServedAsJsonWithItsVersion) {
  const RawResponse response = Get("/datastore");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.at("etag"), "1");
  json_error_t error;
  const JsonTree tree = ParseJson(response.body, &error);
  ASSERT_NE(tree, nullptr) << error.text;
  // The slash is part of one flat key, not a path through nested objects. A missing key reads as 0
  // and fails the comparison.
  EXPECT_EQ(json_integer_value(json_object_get(tree.get(), "ext/configuredRate")), 48000);
}

TEST_F(ServedInterface, FormPostsWriteTheDatastoreWithThePassword) {
  EXPECT_EQ(Post("/datastore/host/os", "harbor2718", "win").status, 403);
  EXPECT_EQ(Post("/datastore/host/os", "harbor2719", "win \"10\"").status, 204);
  EXPECT_EQ(proxied.interface().datastore().Get("host/os"), hardware::http::DatastoreValue(std::string("win \"10\"")));
  // The version went from 1 to 2, so the refused post did not count as a change.
  EXPECT_EQ(Get("/datastore").headers.at("etag"), "2");
}

// The page and its script are both fetched below the interface's identifier, as a relative link in
// the page would ask for them.
TEST_F(ServedInterface, ControlPagesAreServedUnderTheInterfacesPrefix) {
  const RawResponse page = Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("control.js"), std::string::npos);
  EXPECT_EQ(Get("/control.js").headers.at("content-type"), "application/javascript");
}

}  // namespace
}  // namespace HTTPProxy
