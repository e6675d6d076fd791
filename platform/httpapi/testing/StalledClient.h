#pragma once
// A client that sends without ever blocking its caller and reads nothing: its
// receive buffer is small, so a server that answers it soon has to wait. Its
// socket stays out of programs the test starts (a load generator given
// hundreds of them could not number its own sockets).

#include <chrono>
#include <string>

namespace platform::httpapi::testing {

class StalledClient {
 public:
  // Connects to 127.0.0.1:port.
  explicit StalledClient(int port);
  ~StalledClient();
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;

  bool Connected() const { return connected_; }
  // As much of `bytes` as the socket takes now; false when it takes nothing.
  bool SendWhatFits(const std::string& bytes);
  // Waits until bytes of an answer arrived (they are left unread); false when
  // none came within `within`.
  bool WaitForAnswerBytes(std::chrono::milliseconds within) const;
  // Whether the server has closed its side (or reset the connection), without waiting.
  bool PeerClosed() const;

 private:
  int socket_;
  bool connected_ = false;
};

}  // namespace platform::httpapi::testing
