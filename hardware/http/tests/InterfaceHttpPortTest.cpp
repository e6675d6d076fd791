// The interface's HTTP side behind its command core: requests arrive as
// command-128 packets, answers leave as one unsolicited message followed by
// command-129 reads, as a bus front end carries them.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hardware/http/InterfaceHttpPort.h"
#include "hardware/http/ProxyWire.h"
#include "hardware/http/tests/WireBytes.h"

namespace hardware::http {
namespace {

using protocol::Bytes;
using wire::Str;
using wire::U32;

// A bus front end reduced to what the proxy needs: it passes answer packets to
// the core and keeps the unsolicited messages the core wants sent, on a new
// packet or after a reply.
class FrontEnd {
 public:
  explicit FrontEnd(protocol::DeviceCore& core) : core_(core) {}

  void SendProxyPacket(Bytes packet) { Announce(core_.QueueProxyPacket(std::move(packet))); }

  // After each reply the core may start a new chain.
  void Announce(std::optional<Bytes> message) {
    if (!message) return;
    std::lock_guard lock(mutex_);
    announced_.push_back(std::move(*message));
    changed_.notify_all();
  }

  Bytes TakeAnnouncement() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !announced_.empty(); });
    Bytes message = std::move(announced_.front());
    announced_.erase(announced_.begin());
    return message;
  }

 private:
  protocol::DeviceCore& core_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> announced_;
};

struct PortFixture : ::testing::Test {
  // The payload of the reply to one command.
  Bytes Command(uint8_t code, const std::string& payload = {}) {
    Bytes packet(4 + payload.size());
    packet[0] = static_cast<uint8_t>(0x20 | (token++ & 0x1F));
    packet[1] = code;
    packet[2] = static_cast<uint8_t>(packet.size());
    packet[3] = static_cast<uint8_t>(packet.size() >> 8);
    std::memcpy(packet.data() + 4, payload.data(), payload.size());
    auto reply = core.HandleCommand(packet.data(), packet.size());
    frontEnd.Announce(core.TakeAnnouncement());
    EXPECT_TRUE(reply.has_value());
    return Bytes(reply->begin() + 4, reply->end() - 4);
  }

  // Sends a one-packet request message and gathers the answer message: the
  // announced packet, then reads (and announcements, when a read found
  // nothing yet) until the last packet.
  std::string Exchange(const std::string& message, std::uint32_t id) {
    const ProxyPacket packet = wire::Cut(message, id, RouteTag("HTTP")).front();
    EXPECT_TRUE(Command(protocol::kHTTPProxyRequest,
                        std::string(reinterpret_cast<const char*>(packet.Bytes()), packet.WireSize()))
                    .empty());

    std::string answer;
    Bytes next = TakeAnnouncedPacket();
    std::uint16_t sequence = 0;
    while (true) {
      ProxyPacket received{};
      EXPECT_TRUE(ReadProxyPacket(next.data(), next.size(), received));
      EXPECT_EQ(received.routeTag, RouteTag("HTTP"));
      EXPECT_EQ(received.messageId, id);
      EXPECT_EQ(received.sequence, sequence++);
      EXPECT_EQ(received.checksum, ProxyPacketChecksum(received));
      answer.append(received.payload, received.payloadLength);
      if (received.flags & kProxyLastPacket) break;
      next = Command(protocol::kHTTPProxyRead);
      // A read before the interface had its next packet ready ends the chain;
      // that packet then comes as a fresh announcement.
      if (next.empty()) next = TakeAnnouncedPacket();
    }
    EXPECT_TRUE(Command(protocol::kHTTPProxyRead).empty()) << "the read chain ends with an empty reply";
    return answer;
  }

  // The proxy packet in the next unsolicited message.
  Bytes TakeAnnouncedPacket() {
    Bytes announced = frontEnd.TakeAnnouncement();
    EXPECT_EQ(announced[0] & 0xC0, protocol::kUnsolicitedToken);
    EXPECT_NE(announced[0], lastAnnouncementToken) << "the host only sees a slot whose token changed";
    lastAnnouncementToken = announced[0];
    EXPECT_EQ(announced[1], protocol::kSubtypeHTTPProxy);
    return Bytes(announced.begin() + 4, announced.end() - 4);
  }

  static std::string Request(const std::string& method, const std::string& path, const std::string& field = {}) {
    const std::string head = Str(method) + Str(path) + U32(0) + U32(0);
    std::string message =
        U32(0x5155564F) + U32(8) + U32(1) + U32(0) + U32(static_cast<std::uint32_t>(head.size())) + head;
    if (!field.empty()) message += U32(static_cast<std::uint32_t>(8 + 4 + field.size())) + Str("json") + Str(field);
    return message;
  }

  static std::uint32_t StatusOf(const std::string& answer) {
    EXPECT_GE(answer.size(), 24u);
    std::uint32_t status = 0;
    std::memcpy(&status, answer.data() + 20, 4);
    return status;
  }

  std::uint8_t token = 2;
  std::uint8_t lastAnnouncementToken = 0;
  protocol::DeviceCore core{"0123456789ABCDEF"};
  FrontEnd frontEnd{core};
  InterfaceHttpPort port{core, [this](Bytes packet) { frontEnd.SendProxyPacket(std::move(packet)); }};
};

TEST_F(PortFixture, DatastoreRequestComesBackAsAnnouncedAndReadPackets) {
  const std::string answer = Exchange(Request("GET", "/datastore"), 2);
  EXPECT_EQ(StatusOf(answer), 200u);
  EXPECT_NE(answer.find("0123456789ABCDEF"), std::string::npos) << "the datastore names the interface";
}

TEST_F(PortFixture, LongAnswersAreReadPacketByPacket) {
  for (const auto& [path, value] : port.Http().datastore().Snapshot().first) {
    if (std::holds_alternative<std::string>(value)) {
      port.Http().datastore().Set(path, std::string(3 * kProxyMaxPayload, 'n'));
      break;
    }
  }
  const std::string answer = Exchange(Request("GET", "/datastore"), 3);
  EXPECT_EQ(StatusOf(answer), 200u);
  EXPECT_GT(answer.size(), kProxyMaxPayload);
}

TEST_F(PortFixture, SecondRequestStartsAFreshAnnouncement) {
  EXPECT_EQ(StatusOf(Exchange(Request("GET", "/datastore"), 4)), 200u);
  EXPECT_EQ(StatusOf(Exchange(Request("POST", "/datastore/no/such/path", R"({"value": 1})"), 5)), 403u)
      << "no password, no write";
}

}  // namespace
}  // namespace hardware::http
