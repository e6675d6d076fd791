#pragma once
// A raw-socket HTTP client for tests: it sends exactly the bytes it is given
// and reads answers byte by byte, so tests can send what no library would.

#include <map>
#include <optional>
#include <string>

namespace platform::httpapi::testing {

struct RawResponse {
  int status = 0;
  std::string statusLine;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:port; reads give up after a safety limit of 20 s so
  // a broken server fails a test instead of hanging it.
  explicit LoopbackClient(int port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Send(const std::string& bytes);
  void ShutdownSending();
  // One response; its body by "Content-Length" (none for HEAD requests when
  // headOnly is set, and for 1xx, 204 and 304). Empty when the connection
  // ended first.
  std::optional<RawResponse> ReadResponse(bool headOnly = false);
  // Everything until the server closes the connection.
  std::string ReadToEnd();

 private:
  bool Fill();
  std::optional<std::string> ReadLine();

  int socket_ = -1;
  std::string pending_;
};

// A whole exchange on a new connection.
std::optional<RawResponse> Exchange(int port, const std::string& request);

}  // namespace platform::httpapi::testing
