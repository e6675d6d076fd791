/*
 * Tests the endpoint that puts request messages together from proxy packets and sends the answers
 * back as packets. Requests are cut into packets and handed to HandleCommand one by one; the
 * handler's answer comes out through a queue that records packets and the threads that posted
 * them. The tests then join the payloads and compare them with the encoded response, or look at
 * flags, ids and order. Refusals, limits, aborts and the choice of sending thread are covered the
 * same way.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/http/ProxyEndpoint.h"
#include "hardware/http/ProxyWire.h"
#include "hardware/http/tests/WireBytes.h"

namespace hardware::http {
namespace {

// Stands in for the outgoing queue and may be posted to from the endpoint's thread while the test
// waits, so one mutex guards both lists. Packets leave the list when an answer is taken but
// posters stay, so an index into Posters counts from the first packet ever posted.
class RecordingQueue : public UnsolicitedMessageQueue {
 public:
  void Post(std::vector<unsigned char> message) override {
    ProxyPacket packet{};
    EXPECT_TRUE(ReadProxyPacket(message.data(), message.size(), packet));
    // The message must be exactly one packet, with no bytes after its payload.
    EXPECT_EQ(message.size(), packet.WireSize());
    std::lock_guard lock(mutex_);
    packets_.push_back(packet);
    posters_.push_back(std::this_thread::get_id());
    posted_.notify_all();
  }

  // The threads that posted so far, one per packet.
  std::vector<std::thread::id> Posters() {
    std::lock_guard lock(mutex_);
    return posters_;
  }

  // Waits for a whole answer (up to its last or abort packet).
  std::vector<ProxyPacket> TakeAnswer() {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] {
      return std::any_of(packets_.begin(), packets_.end(),
                         [](const ProxyPacket& p) { return (p.flags & (kProxyLastPacket | kProxyAbortPacket)) != 0; });
    });
    std::vector<ProxyPacket> answer;
    // Stops after the first closing packet and leaves later answers for the next call. This relies
    // on the packets of different answers not being mixed.
    while (!packets_.empty()) {
      answer.push_back(packets_.front());
      packets_.erase(packets_.begin());
      if (answer.back().flags & (kProxyLastPacket | kProxyAbortPacket)) {
        break;
      }
    }
    return answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<ProxyPacket> packets_;
  std::vector<std::thread::id> posters_;
};

using wire::Cut;
using wire::RequestMessage;
using wire::U32;

struct EndpointFixture : ::testing::Test {
  void Send(const ProxyPacket& packet) { endpoint.HandleCommand(packet.Bytes(), packet.WireSize()); }
  void SendAll(const std::vector<ProxyPacket>& packets) {
    for (const ProxyPacket& packet : packets) {
      Send(packet);
    }
  }

  // Joins payloads in the order given without looking at sequence numbers, which the tests check
  // separately.
  static std::string Message(const std::vector<ProxyPacket>& packets) {
    std::string message;
    for (const ProxyPacket& packet : packets) {
      message.append(packet.payload, packet.payloadLength);
    }
    return message;
  }

  std::vector<DeviceRequest> requests;
  // Declared before the endpoint, so it outlives the endpoint that posts to it.
  RecordingQueue queue;
  // Answers with the path and the length of field "f", so the test sees what arrived.
  ProxyEndpoint endpoint{
      [this](DeviceRequest request, ProxyEndpoint::Answer answer) {
        const std::string* field = request.FindField("f");
        answer(DeviceResponse{200, {}, request.path + ":" + std::to_string(field ? field->size() : 0)});
      },
      queue};
};

TEST_F(EndpointFixture, AnswersWithTheRequestsRouteAndIdInSequence) {
  // The field alone fills three payloads, 3 * 4068 = 12204 bytes, and the heads push the message
  // into a further packet. The length in the answer thus proves that the pieces were joined
  // without loss.
  SendAll(Cut(RequestMessage("/echo", std::string(3 * kProxyMaxPayload, 'x')), 77));
  const std::vector<ProxyPacket> answer = queue.TakeAnswer();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].routeTag, RouteTag("KERN"));
  EXPECT_EQ(answer[0].messageId, 77u);
  EXPECT_EQ(answer[0].sequence, 0);
  EXPECT_EQ(answer[0].flags, kProxyLastPacket);
  EXPECT_EQ(answer[0].checksum, ProxyPacketChecksum(answer[0]));
  EXPECT_EQ(EncodeResponseMessage(DeviceResponse{200, {}, "/echo:12204"}), Message(answer));
}

TEST_F(EndpointFixture, LongAnswersAreNumberedFromZeroWithTheLastFlaggedOnce) {
  std::string longPath(2 * kProxyMaxPayload, 'p');
  // Replacing the first character keeps the length. The answer's body is the path plus ":0", 8138
  // bytes, and 28 bytes of header and head make 8166, which is 30 more than two full payloads and
  // so takes three packets.
  longPath.front() = '/';
  SendAll(Cut(RequestMessage(longPath), 5));
  const std::vector<ProxyPacket> answer = queue.TakeAnswer();
  ASSERT_EQ(answer.size(), 3u);
  for (std::size_t i = 0; i < answer.size(); ++i) {
    EXPECT_EQ(answer[i].sequence, i);
    EXPECT_EQ(answer[i].flags, i == 2 ? kProxyLastPacket : 0u);
  }
}

TEST_F(EndpointFixture, AnswersArriveWholeWhereverPacketsCutTheirHeadAndBody) {
  struct Sizes {
    std::size_t header;
    std::size_t body;
  };
  // Without padding, header and head take 41 bytes: 16 of header, 4 of head length, 8 of status
  // and count, 9 for the name and 4 for the value's length. The fourth case makes that 4028 + 41 =
  // 4069, one byte past the first payload. The others put the cut in the body, in the padding, or
  // in both.
  const Sizes cases[] = {{0, 0},
                         {10, 2 * kProxyMaxPayload},
                         {2 * kProxyMaxPayload, 10},
                         {kProxyMaxPayload - 40, 100},
                         {kProxyMaxPayload + 5, kProxyMaxPayload - 3}};
  for (const Sizes& sizes : cases) {
    const DeviceResponse response{200, {{"X-Pad", std::string(sizes.header, 'h')}}, std::string(sizes.body, 'b')};
    RecordingQueue answers;
    ProxyEndpoint padded{[&](DeviceRequest, ProxyEndpoint::Answer answer) { answer(response); }, answers};
    for (const ProxyPacket& packet : Cut(RequestMessage("/pad"), 1)) {
      padded.HandleCommand(packet.Bytes(), packet.WireSize());
    }
    EXPECT_EQ(Message(answers.TakeAnswer()), EncodeResponseMessage(response))
        << "header " << sizes.header << ", body " << sizes.body;
  }
}

// The function edits the cut packets before they are sent. As a plain function pointer it takes
// only lambdas that capture nothing.
struct BadRequestCase {
  const char* name;
  void (*spoil)(std::vector<ProxyPacket>&);
};

class EndpointRefusalTest : public EndpointFixture, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(EndpointRefusalTest, AnswersWithAnAbortPacketAndForgetsTheMessage) {
  std::vector<ProxyPacket> packets = Cut(RequestMessage("/echo", std::string(2 * kProxyMaxPayload, 'x')), 9);
  GetParam().spoil(packets);
  SendAll(packets);
  // Packets left over from the spoiled message must be dropped in silence. If one drew a second
  // abort, the next TakeAnswer would return it in place of the answer to "/again".
  const std::vector<ProxyPacket> answer = queue.TakeAnswer();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].flags, kProxyLastPacket | kProxyAbortPacket);
  EXPECT_EQ(answer[0].payloadLength, 0);
  EXPECT_EQ(answer[0].messageId, 9u);
  // The same id can be used again afterwards.
  SendAll(Cut(RequestMessage("/again"), 9));
  EXPECT_EQ(Message(queue.TakeAnswer()), EncodeResponseMessage(DeviceResponse{200, {}, "/again:0"}));
}

// Each case damages the stream after the first packet: a flipped checksum bit, packet 2 right
// after packet 0, packet 0 sent twice, or a payload length one over the limit. The last lambda
// turns the case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointRefusalTest,
    ::testing::Values(BadRequestCase{"BadChecksum", [](std::vector<ProxyPacket>& p) { p[1].checksum ^= 1; }},
                      BadRequestCase{"SequenceGap", [](std::vector<ProxyPacket>& p) { p.erase(p.begin() + 1); }},
                      BadRequestCase{"Duplicate", [](std::vector<ProxyPacket>& p) { p.insert(p.begin() + 1, p[0]); }},
                      BadRequestCase{"PayloadTooLong",
                                     [](std::vector<ProxyPacket>& p) { p[1].payloadLength = kProxyMaxPayload + 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the packets themselves are sound, so the host gets a full response and not an abort packet.
// The status sits at byte 20, after the 16-byte header and the 4-byte head length.
TEST_F(EndpointFixture, MalformedAndOversizedMessagesAreAnsweredWithTheirStatus) {
  SendAll(Cut("not a message", 1));
  const std::string malformed = Message(queue.TakeAnswer());
  EXPECT_EQ(malformed.substr(20, 4), U32(400));

  // The field alone is as long as the limit, so the heads around it take the message over.
  SendAll(Cut(RequestMessage("/big", std::string(ProxyEndpoint::kMaxRequestMessage, 'x')), 2));
  const std::string tooLarge = Message(queue.TakeAnswer());
  EXPECT_EQ(tooLarge.substr(20, 4), U32(413));
}

TEST_F(EndpointFixture, MessagesBeyondTheAssemblyLimitAreRefused) {
  // A field of one full payload makes the message two packets long, so sending the first alone
  // leaves it unfinished and occupying a place.
  const std::string message = RequestMessage("/echo", std::string(kProxyMaxPayload, 'x'));
  for (std::uint32_t id = 0; id < ProxyEndpoint::kMaxMessagesInAssembly; ++id) {
    Send(Cut(message, id)[0]);  // first packets only: all still in assembly
  }
  SendAll(Cut(message, 1000));
  const std::vector<ProxyPacket> refused = queue.TakeAnswer();
  EXPECT_EQ(refused[0].messageId, 1000u);
  EXPECT_EQ(refused[0].flags, kProxyLastPacket | kProxyAbortPacket);
  // Taking this answer first confirms that message 0 is complete before the place it held is used
  // again.
  Send(Cut(message, 0)[1]);  // one finishes, and makes room
  EXPECT_EQ(queue.TakeAnswer()[0].messageId, 0u);
  SendAll(Cut(message, 1001));
  EXPECT_EQ(Message(queue.TakeAnswer()), EncodeResponseMessage(DeviceResponse{200, {}, "/echo:4068"}));
}

TEST_F(EndpointFixture, HostAbortAndStrayPacketsGetNoAnswer) {
  std::vector<ProxyPacket> aborted = Cut(RequestMessage("/echo", std::string(2 * kProxyMaxPayload, 'x')), 3);
  aborted[1].flags |= kProxyAbortPacket;
  // Without a new checksum the packet would be refused as damaged, which does draw an answer, and
  // the abort flag would not be what is tested.
  aborted[1].checksum = ProxyPacketChecksum(aborted[1]);
  SendAll(aborted);  // packet 2 then arrives for a message no longer assembled: dropped
  endpoint.HandleCommand("short", 5);
  SendAll(Cut(RequestMessage("/after"), 4));
  const std::vector<ProxyPacket> answer = queue.TakeAnswer();
  // Answers are taken oldest first, so id 4 at the front shows that nothing was posted for the
  // aborted message or the stray bytes.
  EXPECT_EQ(answer[0].messageId, 4u);
}

// No thread is woken for an answer given while its request's command is
// handled; a fault that may pace packets, or an answer given later, leaves
// from the endpoint's own thread, still in order.
TEST(EndpointSendingThread, AnAnswerGivenWhileItsCommandIsHandledLeavesFromTheHandlingThread) {
  RecordingQueue queue;
  // Keeps the answer callback past the end of its request's handling, so the test can call it
  // after HandleCommand has returned.
  std::vector<ProxyEndpoint::Answer> later;
  ProxyEndpoint endpoint(
      [&](DeviceRequest request, ProxyEndpoint::Answer answer) {
        if (request.path == "/later") {
          later.push_back(std::move(answer));
        } else {
          answer(DeviceResponse{200, {}, request.path});
        }
      },
      queue);
  auto send = [&](const std::string& path, std::uint32_t id) {
    for (const ProxyPacket& packet : Cut(RequestMessage(path), id))
      endpoint.HandleCommand(packet.Bytes(), packet.WireSize());
  };
  const std::thread::id here = std::this_thread::get_id();

  send("/now", 1);
  // No waiting is needed: the packet was posted on this thread, so it is already recorded.
  ASSERT_EQ(queue.Posters().size(), 1u) << "posted before the command's handling returned";
  EXPECT_EQ(queue.Posters()[0], here);

  endpoint.InjectFault(AnswerFault{AnswerFault::Kind::kDuplicatePacket, 0, 0});
  send("/faulty", 2);
  send("/later", 3);
  later.at(0)(DeviceResponse{200, {}, "/later"});
  // The fault sends the packet of "/faulty" twice, hence two 2s. The single 3 shows that it does
  // not carry over to the next answer.
  const std::uint32_t ids[] = {1, 2, 2, 3};
  std::vector<ProxyPacket> answers = queue.TakeAnswer();  // "/now"
  // The repeated packet carries the last flag as well, so it counts as an answer of its own and
  // three more calls are needed.
  for (int i = 0; i < 3; ++i) {
    const std::vector<ProxyPacket> next = queue.TakeAnswer();
    answers.insert(answers.end(), next.begin(), next.end());
  }
  ASSERT_EQ(answers.size(), std::size(ids));
  const std::vector<std::thread::id> posters = queue.Posters();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].messageId, ids[i]) << i;
    if (i > 0) {
      // This holds for "/later" too, although its callback ran on the test's thread.
      EXPECT_NE(posters[i], here) << i;
    }
  }
}

}  // namespace
}  // namespace hardware::http
