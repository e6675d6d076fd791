/*
 * Builds a complete POST message by hand inside one packet and sends it as a single device
 * command. The message header, the request head and one field record go in wire order through a
 * writer that remembers whether everything fitted. Payload length and checksum are filled in last,
 * because both depend on the finished payload.
 */
#include "HTTPProxy/DatastorePost.h"

#include <atomic>
#include <cstring>
#include <random>
#include <string>

#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/MessageHeader.h"
#include "HTTPProxy/Packet.h"
#include "HTTPProxy/PacketChecksum.h"

namespace HTTPProxy {
namespace {

// Post identifiers continue from a start chosen once per process.
std::uint32_t NextPostId() {
  // The counter is atomic, so posts from several threads draw different identifiers; past the
  // largest value it wraps to 0.
  static std::atomic<std::uint32_t> next{std::random_device{}()};
  return next++;
}

// Appends little-endian words and length-prefixed strings to a packet's
// payload; once something does not fit, nothing more is written.
class PayloadWriter {
 public:
  explicit PayloadWriter(Packet& packet) : packet_(packet) {}

  void Bytes(const void* bytes, std::size_t length) {
    // Comparing with the room left cannot wrap, since used_ never exceeds kMaxPayload: with 4000
    // bytes used, 68 more fit and 69 do not.
    if (!fits_ || length > kMaxPayload - used_) {
      fits_ = false;
      return;
    }
    std::memcpy(packet_.payload + used_, bytes, length);
    used_ += length;
  }
  void U32(std::uint32_t value) {
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    Bytes(bytes, sizeof bytes);
  }
  void String(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    Bytes(text.data(), text.size());
  }

  bool Fits() const { return fits_; }
  std::size_t Used() const { return used_; }

 private:
  Packet& packet_;
  std::size_t used_ = 0;
  bool fits_ = true;
};

}  // namespace

std::string SamplingRatePath(std::string_view uid) {
  return "/datastore/avb/" + std::string(uid) + "/cfg/0/current_sampling_rate";
}

bool PostDatastoreValue(NetIOServiceClient& client, std::string_view path, std::string_view text) {
  if (path.size() > kMaxPayload) return false;
  auto packet = std::make_unique<Packet>();
  packet->routeTag = kDatastorePostRouteTag;
  packet->messageId = NextPostId();
  packet->flags = kLastPacket;
  packet->sequence = 0;

  const std::string password = DatastorePassword();
  const std::string_view header = kDatastorePasswordHeader;
  const std::string_view method = "POST";
  const std::string json = DatastoreValueJson(text);
  const std::string_view field = kDatastoreValueField;

  PayloadWriter out(*packet);
  MessageHeader message;
  out.U32(message.magic);
  out.U32(message.size);
  out.U32(message.version);
  out.U32(message.kind);

  // The map is a count word, two length words and the two texts: 36 bytes for the 18-byte header
  // name and a 6-byte password. With "POST" and a 10-byte path the head length is then 8 + 4 + 10
  // + 36 + 4 = 62, its own word not counted.
  const std::size_t headerMap = 4 + 8 + header.size() + password.size();
  const std::size_t queryMap = 4;
  out.U32(static_cast<std::uint32_t>(8 + method.size() + path.size() + headerMap + queryMap));
  out.String(method);
  out.String(path);
  out.U32(1);
  out.String(header);
  out.String(password);
  out.U32(0);

  out.U32(static_cast<std::uint32_t>(8 + field.size() + json.size()));
  out.String(field);
  out.String(json);
  // One check covers every write above, and it must precede the narrowing to 16 bits and the send.
  if (!out.Fits()) return false;

  packet->payloadLength = static_cast<std::uint16_t>(out.Used());
  packet->checksum = PacketChecksum(*packet);
  return client.SendDeviceCommand(kHTTPProxyDeviceCommand, packet.get(),
                                  static_cast<std::uint32_t>(packet->WireSize()));
}

}  // namespace HTTPProxy
