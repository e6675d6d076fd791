#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "HTTP/Streamable.h"
#include "HTTPProxy/CommandHandler.h"
#include "HTTPProxy/Packet.h"

namespace HTTPProxy {

// Hands the answer packets that come back to one client to the handler that
// waits for their message, by (route tag, message id). Shared by the device
// client, the forwarder and every pending request.
class Receiver {
 public:
  Receiver() = default;
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Called once the client that feeds this receiver is open.
  void Start();
  // Called with every packet the client's response thread delivers.
  void HandlePacket(const Packet& packet);
  // Fails every pending answer and drops further packets until Start.
  void CloseAll();

  // Registers a handler for one answer and returns the stream it feeds; each
  // read of that stream waits at most `timeoutSeconds` for new bytes.
  static std::unique_ptr<quvo::Streamable> Expect(const std::shared_ptr<Receiver>& receiver, std::uint32_t routeTag,
                                                  std::uint32_t messageId, std::optional<double> timeoutSeconds);

 private:
  using Key = std::pair<std::uint32_t, std::uint32_t>;

  // Drops handlers whose reader has gone away or given up.
  void Purge();

  std::mutex mutex_;
  std::map<Key, std::shared_ptr<CommandHandler>> handlers_;
  bool started_ = false;
};

}  // namespace HTTPProxy
