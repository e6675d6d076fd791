/*
 * Drives the forwarder against a real receiver and a sender that records packets and plays the
 * interface. A test prepares the answer for a message id, then calls Finish; that sends the
 * request, and the sender's last packet triggers the prepared answer on the same thread. The
 * answers therefore have to be prepared before Finish. Ids are given out when a request is sent,
 * not when it is handled, and the first one is 2. Failures show up either as a 500 with a message
 * or as a body that reads as failed.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HTTP/StreamableReader.h"
#include "HTTPProxy/ForwarderProcessor.h"
#include "HTTPProxy/tests/RecordingSender.h"

namespace HTTPProxy {
namespace {

using testkit::AnswerMessage;
using testkit::kRoute;
using testkit::MessageOf;
using testkit::PacketsOf;
using testkit::RecordingSender;
using testkit::U32;
using testkit::WireString;

// Records what it is sent, and once a message's last packet has gone hands
// the receiver the answer prepared for that message, as the interface answers
// only a request it has whole.
class AnsweringSender : public RecordingSender {
 public:
  explicit AnsweringSender(std::shared_ptr<Receiver> receiver) : receiver_(std::move(receiver)) {}

  // Has to run before the last packet of that message goes out; an answer prepared later is not
  // delivered.
  void Prepare(std::uint32_t messageId, std::vector<std::unique_ptr<Packet>> answer) {
    std::lock_guard lock(mutex_);
    answers_[messageId] = std::move(answer);
  }

  void Send(std::unique_ptr<Packet> packet) override {
    // Both are read before the packet is moved into the recorder, since the pointer is empty
    // afterwards.
    const std::uint32_t messageId = packet->messageId;
    const bool last = packet->flags & kLastPacket;
    RecordingSender::Send(std::move(packet));
    if (!last) return;
    std::vector<std::unique_ptr<Packet>> answer;
    {
      std::lock_guard lock(mutex_);
      // Takes the answer out, so it is given once. An id nobody prepared gets an empty entry here,
      // and nothing is delivered for it.
      answer = std::move(answers_[messageId]);
    }
    // Delivered outside the lock and still inside Send, so the forwarder must be listening for
    // this id before it lets the last packet go.
    for (const auto& piece : answer) receiver_->HandlePacket(*piece);
  }

 private:
  std::shared_ptr<Receiver> receiver_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::vector<std::unique_ptr<Packet>>> answers_;
};

// The receiver is declared before the sender, which is built from it, and both before the
// forwarder, which takes the two in its constructor.
struct ForwarderFixture : ::testing::Test {
  explicit ForwarderFixture(std::string prefix = "/ABC123") : forwarder(kRoute, sender, receiver, std::move(prefix)) {
    receiver->Start();
  }

  void Answer(std::uint32_t messageId, const std::string& message) {
    sender->Prepare(messageId, PacketsOf(kRoute, messageId, message));
  }

  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
  std::shared_ptr<AnsweringSender> sender = std::make_shared<AnsweringSender>(receiver);
  ForwarderProcessor forwarder;
};

// The prefix has to be followed by a slash and match in case. "/ABC1234/x" begins with the same
// characters but belongs to another prefix, and the bare "/ABC123" has no path left to forward.
TEST_F(ForwarderFixture, TakesOnlyPathsUnderItsPrefix) {
  const struct {
    const char* path;
    bool taken;
  } cases[] = {{"/ABC123/datastore", true}, {"/ABC123/", true},  {"/ABC123", false},
               {"/ABC1234/x", false},       {"/abc123/x", false}, {"/", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(forwarder.CanHandle(HTTP::Request{"GET", c.path, {}, {}}), c.taken) << c.path;
  }
}

TEST_F(ForwarderFixture, ARequestGoesToTheInterfaceOnlyOnceItsBodyCameWhole) {
  // Fields of more than a packet: the interface would assemble them while the rest came.
  auto dropped = forwarder.Handle(HTTP::Request{"POST", "/ABC123/datastore/host/os", {}, {}});
  // 3 * 4068 bytes would fill packets along the way if fields were streamed as they came, so the
  // empty sender below shows that they are kept back.
  dropped->HandleField("json", std::string(3 * kMaxPayload, 'j'));
  auto finished = forwarder.Handle(HTTP::Request{"POST", "/ABC123/datastore/host/os", {}, {}});
  finished->HandleField("json", std::string(3 * kMaxPayload, 'j'));
  EXPECT_TRUE(sender->Take().empty()) << "sent while the bodies were still coming";
  dropped.reset();
  EXPECT_TRUE(sender->Take().empty()) << "sent for a body that never came whole";
  // The dropped request was handled first, yet this one gets id 2, the first there is: a request
  // that is never sent uses up no id.
  Answer(2, AnswerMessage(204, {}, ""));
  EXPECT_EQ(finished->Finish().status, 204);
  const auto packets = sender->Take();
  // The field fills three payloads exactly, and the message header, the request head and the
  // field's lengths push the message into a fourth packet.
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets.back()->flags, kLastPacket);
}

TEST_F(ForwarderFixture, ForwardsWithoutThePrefixUnderNewMessageIds) {
  auto first = forwarder.Handle(HTTP::Request{"GET", "/ABC123/datastore", {}, {}});
  auto second = forwarder.Handle(HTTP::Request{"POST", "/ABC123/datastore/host/os", {}, {{"X", "y"}}});
  second->HandleField("json", "{}");
  // Finish is called on the first request and then on the second, so they become messages 2 and 3.
  Answer(2, AnswerMessage(200, {}, ""));
  Answer(3, AnswerMessage(204, {}, ""));
  EXPECT_EQ(first->Finish().status, 200);
  EXPECT_EQ(second->Finish().status, 204);

  const auto packets = sender->Take();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0]->messageId, 2u);
  EXPECT_EQ(packets[1]->messageId, 3u);
  EXPECT_EQ(packets[1]->routeTag, kRoute);
  // The path is written without "/ABC123". The one header follows as a map of one entry, and the
  // last zero is the count of the empty query.
  const std::string head = WireString("POST") + WireString("/datastore/host/os") + U32(1) + WireString("X") +
                           WireString("y") + U32(0);
  // The first four numbers are the message header: magic, the 8 bytes that follow the size,
  // version 1 and kind 0. The field record's 14 counts two lengths of 4, "json" and "{}", but not
  // itself.
  const std::string expected = U32(0x5155564F) + U32(8) + U32(1) + U32(0) +
                               U32(static_cast<std::uint32_t>(head.size())) + head + U32(14) + WireString("json") +
                               WireString("{}");
  EXPECT_EQ(std::string(packets[1]->payload, packets[1]->payloadLength), expected);
}

struct UnprefixedForwarder : ForwarderFixture {
  UnprefixedForwarder() : ForwarderFixture("") {}
};

TEST_F(UnprefixedForwarder, ForwardsEveryPathUnchanged) {
  EXPECT_TRUE(forwarder.CanHandle(HTTP::Request{"GET", "/datastore", {}, {}}));
  auto handler = forwarder.Handle(HTTP::Request{"GET", "/datastore", {}, {}});
  Answer(2, AnswerMessage(304, {}, ""));
  EXPECT_EQ(handler->Finish().status, 304);
  const std::string message = MessageOf(sender->Take());
  // Skips 20 bytes, the 16 of the message header and the 4 of the head's length, to compare the
  // head alone.
  EXPECT_EQ(message.substr(20), WireString("GET") + WireString("/datastore") + U32(0) + U32(0));
}

TEST_F(ForwarderFixture, AnswerWithoutBodyKeepsStatusAndHeaders) {
  auto handler = forwarder.Handle(HTTP::Request{"GET", "/ABC123/missing", {}, {}});
  Answer(2, AnswerMessage(404, {{"Content-Type", "text/plain"}, {"X-Extra", "1"}}, ""));
  HTTP::Response response = handler->Finish();
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.headers, (HTTP::HeaderMap{{"Content-Type", "text/plain"}, {"X-Extra", "1"}}));
  const quvo::ReadAllResult body = quvo::ReadAll(*response.body);
  // An answer that ends right after its head has an empty body, which must read as a proper end
  // and not as a cut.
  EXPECT_FALSE(body.failed);
  EXPECT_EQ(body.bytes, "");
}

TEST_F(ForwarderFixture, LongBodyArrivesWhole) {
  const std::string body(3 * kMaxPayload + 17, 'z');
  auto handler = forwarder.Handle(HTTP::Request{"GET", "/ABC123/big", {}, {}});
  Answer(2, AnswerMessage(200, {}, body, "pad"));
  HTTP::Response response = handler->Finish();
  const quvo::ReadAllResult read = quvo::ReadAll(*response.body);
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.bytes, body);
}

struct ErrorCase {
  const char* name;
  std::string answer;  // empty: the receiver is closed instead
  const char* message;
};

class ForwarderErrorTest : public ForwarderFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ForwarderErrorTest, AnswersFiveHundred) {
  auto handler = forwarder.Handle(HTTP::Request{"GET", "/ABC123/datastore", {}, {}});
  if (GetParam().answer.empty()) {
    // Closes the receiver before the request is sent, so Finish finds no stream to read an answer
    // from and must not wait for one.
    receiver->CloseAll();
  } else {
    Answer(2, GetParam().answer);
  }
  HTTP::Response response = handler->Finish();
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(quvo::ReadAll(*response.body).bytes.find(GetParam().message), std::string::npos);
}

// "Bad context" means the message header could not be read, "bad header" that the response head
// after it could not. HeadCutShort keeps 22 bytes: 16 of message header, 4 of length and 2 of the
// status. HeadShorterThanItsParts overwrites the length at offset 16 with 4, which leaves room for
// the status but not for the header map behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwarderErrorTest,
    ::testing::Values(
        ErrorCase{"NoAnswer", "", "Could not communicate with the device, bad context"},
        ErrorCase{"WrongMagic", U32(1) + U32(8) + U32(1) + U32(0), "Could not communicate with the device, bad context"},
        ErrorCase{"HeadCutShort", AnswerMessage(200, {}, "").substr(0, 22),
                  "Could not communicate with the device, bad header"},
        ErrorCase{"HeadShorterThanItsParts", AnswerMessage(200, {{"A", "b"}}, "").replace(16, 4, U32(4)),
                  "Could not communicate with the device, bad header"}),
    [](const auto& info) { return std::string(info.param.name); });

// The receiver is never started here. The request still goes out as one packet, but no answer can
// be waited for, so Finish returns the 500 without a timeout.
TEST(ForwarderNotStartedTest, FailsAtOnce) {
  auto sender = std::make_shared<RecordingSender>();
  ForwarderProcessor forwarder(kRoute, sender, std::make_shared<Receiver>(), "");
  HTTP::Response response = forwarder.Handle(HTTP::Request{"GET", "/datastore", {}, {}})->Finish();
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(sender->Take().size(), 1u);
}

TEST_F(ForwarderFixture, BodyCutByTheInterfaceReadsAsFailed) {
  auto handler = forwarder.Handle(HTTP::Request{"GET", "/ABC123/big", {}, {}});
  auto packets = PacketsOf(kRoute, 2, AnswerMessage(200, {}, std::string(2 * kMaxPayload, 'z')));
  // Two payloads of body and a head make three packets; the last is dropped, so the abort flag on
  // packet 1 is the only end the reader sees.
  packets.resize(2);
  // The checksum covers the payload alone, so it still holds after the flag is set, and the packet
  // is refused for nothing but the abort.
  packets[1]->flags |= kAbortPacket;
  sender->Prepare(2, std::move(packets));
  HTTP::Response response = handler->Finish();
  EXPECT_EQ(response.status, 200);
  const quvo::ReadAllResult read = quvo::ReadAll(*response.body);
  EXPECT_TRUE(read.failed);
  EXPECT_GT(read.bytes.size(), 0u);
}

}  // namespace
}  // namespace HTTPProxy
