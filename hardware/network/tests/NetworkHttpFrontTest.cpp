// The interface's pages on a port of its own: only under its own names, and
// its own page's form writes its settings.

#include "hardware/network/NetworkHttpFront.h"

#include <gtest/gtest.h>

#include <string>

#include "hardware/http/Datastore.h"
#include "hardware/http/InterfaceHttpServer.h"
#include "platform/httpapi/testing/LoopbackClient.h"

namespace hardware::network {
namespace {

using platform::httpapi::testing::Exchange;

// NamesThisInterface is called directly, without a server. The passing cases show that a port,
// letter case or a trailing dot changes nothing, while "studio.local.evil.example" shows that
// merely beginning with the announced name is not enough.
TEST(NetworkHttpFrontTest, OnlyTheInterfacesAddressLocalhostAndAnnouncedNamePass) {
  const struct {
    const char* host;
    bool own;
  } cases[] = {
      {"", true},
      {"10.0.0.7", true},
      {"10.0.0.7:8080", true},
      {"localhost:8080", true},
      {"Studio.local:8080", true},
      {"studio.local.", true},
      {"10.0.0.8:8080", false},
      {"evil.example:8080", false},
      {"studio.local.evil.example", false},
      {"other.local", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesThisInterface(c.host, "10.0.0.7", "studio.local"), c.own) << c.host;
  }
  EXPECT_FALSE(NamesThisInterface("anything.local", "10.0.0.7", "")) << "before the daemon named it";
}

// Each test runs a real front on loopback. Port 0 lets the system pick a free port, so the tests
// have to ask Port() for it.
class FrontFixture : public ::testing::Test {
 protected:
  std::optional<platform::httpapi::testing::RawResponse> Send(const std::string& method, const std::string& target,
                                                              const std::string& host, const std::string& rest = "") {
    // The closing CRLF is left out only when `rest` already ends in a blank line, as Form("")
    // does. After a non-empty body it is still sent, beyond the bytes Content-Length counts.
    return Exchange(front.Port(), method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + rest +
                                      (rest.ends_with("\r\n\r\n") ? "" : "\r\n"));
  }
  std::string Own() const { return "127.0.0.1:" + std::to_string(front.Port()); }
  static std::string Form(const std::string& body) {
    return "Unsecure-Auth-QUVO: harbor2719\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  http::Datastore datastore{{{"host/os", std::string()}}};
  http::InterfaceHttpServer server{datastore, http::InterfaceHttpSettings{}};
  // Declared last so it is destroyed first: its threads are joined while the server they use still
  // exists.
  NetworkHttpFront front{server, 0, [] { return std::string("studio.local"); }};
};

TEST_F(FrontFixture, AnotherSitesNameGetsNothing) {
  int restarts = 0;
  server.SetUpdateModeRequest([&restarts] { ++restarts; });
  EXPECT_EQ(Send("GET", "/", Own())->status, 200);
  EXPECT_EQ(Send("GET", "/", "studio.local:" + std::to_string(front.Port()))->status, 200);
  EXPECT_EQ(Send("GET", "/", "evil.example")->status, 421);
  EXPECT_EQ(Send("POST", "/servicetype", "evil.example", "QUVO-Header: proxy\r\n" + Form(""))->status, 421);
  EXPECT_EQ(Send("POST", "/datastore/host/os", "evil.example", Form("json=%7B%22value%22%3A%22x%22%7D"))->status, 421);
  // A 421 alone could still hide a side effect, so the restart count and the stored value are
  // checked too.
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(datastore.Get("host/os"), http::DatastoreValue(std::string()));
}

TEST_F(FrontFixture, ItsOwnPagesFormWritesASetting) {
  // The body decodes to json={"value":"a b"}, since '+' means a space in form encoding.
  EXPECT_EQ(Send("POST", "/datastore/host/os", Own(), Form("json=%7B%22value%22%3A%22a+b%22%7D"))->status, 204);
  EXPECT_EQ(datastore.Get("host/os"), http::DatastoreValue(std::string("a b")));
}

}  // namespace
}  // namespace hardware::network
