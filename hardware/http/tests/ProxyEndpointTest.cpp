#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "HTTPProxy/Packet.h"
#include "HTTPProxy/PacketChecksum.h"
#include "hardware/http/ProxyEndpoint.h"
#include "hardware/http/tests/WireBytes.h"

namespace hardware::http {
namespace {

using HTTPProxy::kAbortPacket;
using HTTPProxy::kLastPacket;
using HTTPProxy::kMaxPayload;
using HTTPProxy::Packet;

class RecordingQueue : public UnsolicitedMessageQueue {
 public:
  void Post(std::vector<unsigned char> message) override {
    Packet packet{};
    EXPECT_TRUE(HTTPProxy::ReadPacket(message.data(), message.size(), packet));
    EXPECT_EQ(message.size(), packet.WireSize());
    std::lock_guard lock(mutex_);
    packets_.push_back(packet);
    posted_.notify_all();
  }

  // Waits for a whole answer (up to its last or abort packet).
  std::vector<Packet> TakeAnswer() {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] {
      return std::any_of(packets_.begin(), packets_.end(),
                         [](const Packet& p) { return (p.flags & (kLastPacket | kAbortPacket)) != 0; });
    });
    std::vector<Packet> answer;
    while (!packets_.empty()) {
      answer.push_back(packets_.front());
      packets_.erase(packets_.begin());
      if (answer.back().flags & (kLastPacket | kAbortPacket)) {
        break;
      }
    }
    return answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Packet> packets_;
};

using wire::Str;
using wire::U32;

std::string RequestMessage(const std::string& path, const std::string& fieldValue = "") {
  const std::string head = Str("GET") + Str(path) + U32(0) + U32(0);
  std::string message = U32(0x5155564F) + U32(8) + U32(1) + U32(0) + U32(static_cast<std::uint32_t>(head.size())) + head;
  if (!fieldValue.empty()) {
    message += U32(static_cast<std::uint32_t>(8 + 1 + fieldValue.size())) + Str("f") + Str(fieldValue);
  }
  return message;
}

std::vector<Packet> Cut(const std::string& message, std::uint32_t id) {
  std::vector<Packet> packets;
  std::size_t offset = 0;
  do {
    Packet packet{};
    packet.routeTag = HTTPProxy::FourCharCode("KERN");
    packet.messageId = id;
    packet.sequence = static_cast<std::uint16_t>(packets.size());
    const std::size_t length = std::min(kMaxPayload, message.size() - offset);
    std::memcpy(packet.payload, message.data() + offset, length);
    packet.payloadLength = static_cast<std::uint16_t>(length);
    offset += length;
    packet.flags = offset == message.size() ? kLastPacket : 0;
    packet.checksum = HTTPProxy::PacketChecksum(packet);
    packets.push_back(packet);
  } while (offset < message.size());
  return packets;
}

struct EndpointFixture : ::testing::Test {
  void Send(const Packet& packet) { endpoint.HandleCommand(packet.Bytes(), packet.WireSize()); }
  void SendAll(const std::vector<Packet>& packets) {
    for (const Packet& packet : packets) {
      Send(packet);
    }
  }

  static std::string Message(const std::vector<Packet>& packets) {
    std::string message;
    for (const Packet& packet : packets) {
      message.append(packet.payload, packet.payloadLength);
    }
    return message;
  }

  std::vector<DeviceRequest> requests;
  RecordingQueue queue;
  // Answers with the path and the length of field "f", so the test sees what arrived.
  ProxyEndpoint endpoint{[this](DeviceRequest request, ProxyEndpoint::Answer answer) {
                           const std::string* field = request.FindField("f");
                           answer(DeviceResponse{200, {}, request.path + ":" + std::to_string(field ? field->size() : 0)});
                         },
                         queue};
};

TEST_F(EndpointFixture, AnswersWithTheRequestsRouteAndIdInSequence) {
  SendAll(Cut(RequestMessage("/echo", std::string(3 * kMaxPayload, 'x')), 77));
  const std::vector<Packet> answer = queue.TakeAnswer();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].routeTag, HTTPProxy::FourCharCode("KERN"));
  EXPECT_EQ(answer[0].messageId, 77u);
  EXPECT_EQ(answer[0].sequence, 0);
  EXPECT_EQ(answer[0].flags, kLastPacket);
  EXPECT_EQ(answer[0].checksum, HTTPProxy::PacketChecksum(answer[0]));
  EXPECT_EQ(EncodeResponseMessage(DeviceResponse{200, {}, "/echo:12204"}), Message(answer));
}

TEST_F(EndpointFixture, LongAnswersAreNumberedFromZeroWithTheLastFlaggedOnce) {
  std::string longPath(2 * kMaxPayload, 'p');
  longPath.front() = '/';
  SendAll(Cut(RequestMessage(longPath), 5));
  const std::vector<Packet> answer = queue.TakeAnswer();
  ASSERT_EQ(answer.size(), 3u);
  for (std::size_t i = 0; i < answer.size(); ++i) {
    EXPECT_EQ(answer[i].sequence, i);
    EXPECT_EQ(answer[i].flags, i == 2 ? kLastPacket : 0u);
  }
}

struct BadRequestCase {
  const char* name;
  void (*spoil)(std::vector<Packet>&);
};

class EndpointRefusalTest : public EndpointFixture, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(EndpointRefusalTest, AnswersWithAnAbortPacketAndForgetsTheMessage) {
  std::vector<Packet> packets = Cut(RequestMessage("/echo", std::string(2 * kMaxPayload, 'x')), 9);
  GetParam().spoil(packets);
  SendAll(packets);
  const std::vector<Packet> answer = queue.TakeAnswer();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].flags, kLastPacket | kAbortPacket);
  EXPECT_EQ(answer[0].payloadLength, 0);
  EXPECT_EQ(answer[0].messageId, 9u);
  // The same id can be used again afterwards.
  SendAll(Cut(RequestMessage("/again"), 9));
  EXPECT_EQ(Message(queue.TakeAnswer()), EncodeResponseMessage(DeviceResponse{200, {}, "/again:0"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointRefusalTest,
    ::testing::Values(BadRequestCase{"BadChecksum", [](std::vector<Packet>& p) { p[1].checksum ^= 1; }},
                      BadRequestCase{"SequenceGap", [](std::vector<Packet>& p) { p.erase(p.begin() + 1); }},
                      BadRequestCase{"Duplicate", [](std::vector<Packet>& p) { p.insert(p.begin() + 1, p[0]); }},
                      BadRequestCase{"PayloadTooLong",
                                     [](std::vector<Packet>& p) { p[1].payloadLength = kMaxPayload + 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointFixture, MalformedAndOversizedMessagesAreAnsweredWithTheirStatus) {
  SendAll(Cut("not a message", 1));
  const std::string malformed = Message(queue.TakeAnswer());
  EXPECT_EQ(malformed.substr(20, 4), U32(400));

  SendAll(Cut(RequestMessage("/big", std::string(ProxyEndpoint::kMaxRequestMessage, 'x')), 2));
  const std::string tooLarge = Message(queue.TakeAnswer());
  EXPECT_EQ(tooLarge.substr(20, 4), U32(413));
}

TEST_F(EndpointFixture, MessagesBeyondTheAssemblyLimitAreRefused) {
  const std::string message = RequestMessage("/echo", std::string(kMaxPayload, 'x'));
  for (std::uint32_t id = 0; id < ProxyEndpoint::kMaxMessagesInAssembly; ++id) {
    Send(Cut(message, id)[0]);  // first packets only: all still in assembly
  }
  SendAll(Cut(message, 1000));
  const std::vector<Packet> refused = queue.TakeAnswer();
  EXPECT_EQ(refused[0].messageId, 1000u);
  EXPECT_EQ(refused[0].flags, kLastPacket | kAbortPacket);
  Send(Cut(message, 0)[1]);  // one finishes, and makes room
  EXPECT_EQ(queue.TakeAnswer()[0].messageId, 0u);
  SendAll(Cut(message, 1001));
  EXPECT_EQ(Message(queue.TakeAnswer()), EncodeResponseMessage(DeviceResponse{200, {}, "/echo:4068"}));
}

TEST_F(EndpointFixture, HostAbortAndStrayPacketsGetNoAnswer) {
  std::vector<Packet> aborted = Cut(RequestMessage("/echo", std::string(2 * kMaxPayload, 'x')), 3);
  aborted[1].flags |= kAbortPacket;
  aborted[1].checksum = HTTPProxy::PacketChecksum(aborted[1]);
  SendAll(aborted);  // packet 2 then arrives for a message no longer assembled: dropped
  endpoint.HandleCommand("short", 5);
  SendAll(Cut(RequestMessage("/after"), 4));
  const std::vector<Packet> answer = queue.TakeAnswer();
  EXPECT_EQ(answer[0].messageId, 4u);
}

}  // namespace
}  // namespace hardware::http
