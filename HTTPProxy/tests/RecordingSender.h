#pragma once
// Test helpers: the HTTP route, a packet sink that keeps what it is sent, and message bytes
// cut into answer packets.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HTTPProxy/ProxyStream.h"
#include "HTTPProxy/Sender.h"
#include "HTTPProxy/WireIntegers.h"

namespace HTTPProxy::testkit {

// The route the HTTP proxy's packets carry.
inline constexpr std::uint32_t kRoute = FourCharCode("HTTP");

class RecordingSender : public Sender {
 public:
  void Send(std::unique_ptr<Packet> packet) override {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(packet));
  }

  std::vector<std::unique_ptr<Packet>> Take() {
    std::lock_guard lock(mutex_);
    return std::move(packets_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Packet>> packets_;
};

// The message carried by a run of packets, in the order given.
inline std::string MessageOf(const std::vector<std::unique_ptr<Packet>>& packets) {
  std::string message;
  for (const auto& packet : packets) {
    message.append(packet->payload, packet->payloadLength);
  }
  return message;
}

// `message` cut into packets of one message as the interface would send them.
inline std::vector<std::unique_ptr<Packet>> PacketsOf(std::uint32_t routeTag, std::uint32_t messageId,
                                                      const std::string& message) {
  auto sender = std::make_shared<RecordingSender>();
  {
    OStream stream(routeTag, messageId, sender);
    stream.write(message.data(), static_cast<std::streamsize>(message.size()));
  }
  return sender->Take();
}

inline std::string U32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

inline std::string WireString(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())) + text; }

// Message header, head (status, headers, `extraHeadBytes` padding) and body.
inline std::string AnswerMessage(std::uint32_t status, const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body, const std::string& extraHeadBytes = "") {
  std::string map = U32(static_cast<std::uint32_t>(headers.size()));
  for (const auto& [key, value] : headers) {
    map += WireString(key) + WireString(value);
  }
  const std::string head = U32(status) + map + extraHeadBytes;
  return U32(0x5155564F) + U32(8) + U32(1) + U32(1) + U32(static_cast<std::uint32_t>(head.size())) + head + body;
}

}  // namespace HTTPProxy::testkit
