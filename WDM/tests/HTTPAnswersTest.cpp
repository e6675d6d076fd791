// An interface's HTTP answers through the driver in process, on the test
// clock: the real PCI Express provider pulling the simulated interface's
// answer packets, and programs' clients whose rings the tests read by hand,
// telling the driver how far they have read when they do.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WDM/HTTPProxyPull.h"
#include "WDM/tests/PcieDriverFixture.h"
#include "hardware/http/InterfaceHttpPort.h"
#include "hardware/http/ProxyWire.h"
#include "hardware/http/tests/WireBytes.h"

namespace wdm_test {
namespace {

using hardware::http::kProxyLastPacket;
using hardware::http::ProxyPacket;
using platform::kernel::testing::LocalEvent;

// A channel name long enough that a datastore answer takes about a dozen packets.
constexpr char kLongValuePath[] = "ext/ibank/0/ch/0/name";
constexpr std::size_t kLongValueBytes = 12 * hardware::http::kProxyMaxPayload;

// One request packet: GET <path> with no headers, no query and no fields.
ProxyPacket GetRequest(std::uint32_t routeTag, std::uint32_t messageId, const std::string& path) {
  return hardware::http::wire::Cut(hardware::http::wire::RequestMessage(path), messageId, routeTag).front();
}

// A program's client and its ring, read by the test.
struct ProgramClient {
  std::uint32_t type = 0;
  std::uint32_t connection = 0;
  std::uint32_t slotCount = 0;
  std::vector<std::uint8_t> slots;
  alignas(8) HTTPResponseRing::IndexWords words{};
  std::shared_ptr<LocalEvent> event = std::make_shared<LocalEvent>();
  std::uint32_t taken = 0;  // the slot the reader has taken last

  std::uint32_t Written() { return std::atomic_ref(words.writeIndex).load(); }
  // Takes every slot written since the last look, without telling the driver.
  std::vector<ProxyPacket> Take() {
    std::vector<ProxyPacket> packets;
    for (std::uint32_t written = Written(); taken != written;) {
      taken = (taken + 1) % slotCount;
      ProxyPacket packet{};
      std::memcpy(&packet, slots.data() + std::size_t(taken) * HTTPResponseRing::kSlotSize, sizeof packet);
      packets.push_back(packet);
    }
    return packets;
  }
  void TellPlace() { std::atomic_ref(words.readIndex).store(taken); }
};

// The packets one client received of each message, by message id.
using Answers = std::map<std::uint32_t, std::vector<ProxyPacket>>;

void Collect(Answers& answers, const std::vector<ProxyPacket>& packets) {
  for (const auto& packet : packets) answers[packet.messageId].push_back(packet);
}

// Whether the packets are one message whole: intact, in sequence, the last one flagged.
::testing::AssertionResult IsWhole(const std::vector<ProxyPacket>& packets) {
  if (packets.empty()) return ::testing::AssertionFailure() << "no packet";
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const ProxyPacket& packet = packets[i];
    if (packet.sequence != i) {
      return ::testing::AssertionFailure() << "packet " << i << " has sequence " << packet.sequence;
    }
    if (packet.checksum != ProxyPacketChecksum(packet)) {
      return ::testing::AssertionFailure() << "packet " << i << " was written over";
    }
    if (((packet.flags & kProxyLastPacket) != 0) != (i + 1 == packets.size())) {
      return ::testing::AssertionFailure()
             << "packet " << i << " of " << packets.size() << " has flags " << packet.flags;
    }
  }
  return ::testing::AssertionSuccess();
}

class HTTPAnswers : public PcieDriverFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PlugInterface());
    auto& device = slot->Device();
    http = std::make_unique<hardware::http::InterfaceHttpPort>(
        device.Core(), [&device](hardware::protocol::Bytes packet) { device.SendProxyPacket(std::move(packet)); });
  }
  void TearDown() override {
    control.Close();
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    http.reset();
    slot.reset();
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  }

  // A client of `type` with a ring of `slotCount` slots, its reader telling its place or not.
  std::unique_ptr<ProgramClient> Open(std::uint32_t type, std::uint32_t slotCount, bool tellsItsPlace) {
    auto client = std::make_unique<ProgramClient>();
    client->type = type;
    client->slotCount = slotCount;
    client->slots.assign(std::size_t(slotCount) * HTTPResponseRing::kSlotSize, 0);
    EXPECT_EQ(STATUS_SUCCESS, control.OpenService(service, type, &client->connection));
    control.caller.AddMemory(client->slots.data(), client->slots.size(), true);
    control.caller.AddMemory(&client->words, sizeof client->words, true);
    EnableHTTPResponsesArgs args{control.caller.AddEvent(client->event),
                                 slotCount | (tellsItsPlace ? HTTPResponseRing::kReaderTellsItsPlace : 0),
                                 static_cast<std::uint32_t>(client->slots.size()),
                                 reinterpret_cast<std::uint64_t>(client->slots.data()),
                                 reinterpret_cast<std::uint64_t>(&client->words.writeIndex)};
    EXPECT_EQ(0u, Call(client->connection, kEnableHTTPResponses, &args, sizeof args));
    return client;
  }

  // Sends one request packet as the client's program does; the driver's status.
  std::uint32_t Send(const ProgramClient& client, const ProxyPacket& packet) {
    auto args = std::make_unique<SendDeviceCommandArgs>();
    args->command = kHTTPProxyDeviceCommand;
    args->payloadLength = static_cast<std::uint32_t>(packet.WireSize());
    std::memcpy(args->payload, &packet, packet.WireSize());
    const std::uint32_t status = Call(client.connection, kSendDeviceCommand, args.get(), sizeof *args);
    Settle();
    return status;
  }
  std::uint32_t SendGet(const ProgramClient& client, std::uint32_t messageId, const std::string& path = "/datastore") {
    return Send(client, GetRequest(client.type, messageId, path));
  }

  // A long datastore answer to a client whose ring holds three packets, then
  // one to a client with a whole ring, which comes behind it.
  struct TwoAnswers {
    std::unique_ptr<ProgramClient> small, whole;
  };
  TwoAnswers AskForTwoLongAnswers() {
    EXPECT_EQ(hardware::http::Datastore::SetResult::kChanged,
              http->Http().datastore().Set(kLongValuePath, std::string(kLongValueBytes, 'x')));
    TwoAnswers asked{Open(kClientTypeKernel, 4, true), Open(kClientTypeHTTP, HTTPResponseRing::kSlots, true)};
    EXPECT_EQ(0u, SendGet(*asked.small, 2));
    EXPECT_EQ(0u, SendGet(*asked.whole, 2));
    return asked;
  }

  void Settle() { ASSERT_TRUE(kernel.Runtime().WaitUntilIdle()); }

  std::unique_ptr<hardware::http::InterfaceHttpPort> http;
};

// Two clients of one type and one of another, all sending their first request
// with the same message id, as every program's proxy numbers its requests.
TEST_F(HTTPAnswers, EachAnswerReachesTheClientThatAskedForIt) {
  auto web = Open(kClientTypeHTTP, HTTPResponseRing::kSlots, false);
  auto other = Open(kClientTypeHTTP, HTTPResponseRing::kSlots, false);
  auto settings = Open(kClientTypeKernel, HTTPResponseRing::kSlots, false);
  for (const auto* client : {other.get(), settings.get(), web.get()}) {
    ASSERT_EQ(0u, SendGet(*client, 2));
  }
  for (auto* client : {web.get(), other.get(), settings.get()}) {
    Answers answers;
    Collect(answers, client->Take());
    ASSERT_EQ(1u, answers.size()) << "client " << client->connection;
    EXPECT_TRUE(IsWhole(answers[2])) << "client " << client->connection;
    for (const auto& packet : answers[2]) {
      EXPECT_EQ(client->type, packet.routeTag) << "the program sees the tag it wrote";
    }
  }
}

// A program tags its packets with four characters: its own type names its
// client, any other code is sent on and its answer reaches no client, and a
// tag that could name another client is refused.
TEST_F(HTTPAnswers, AClientsTagNamesItselfOrNoClient) {
  auto web = Open(kClientTypeHTTP, HTTPResponseRing::kSlots, false);
  auto audio = Open(kClientTypeASIO, HTTPResponseRing::kSlots, false);
  ASSERT_EQ(0u, Send(*audio, GetRequest(FourCharCode("ASIO"), 2, "/datastore")));
  EXPECT_EQ(0u, audio->Written());
  EXPECT_EQ(0u, web->Written());
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER),
            Send(*audio, GetRequest(web->connection, 3, "/datastore")));
  EXPECT_EQ(0u, web->Written()) << "nothing went to the interface in the other client's name";
}

// The ring's reader is held while the answer comes in: the driver fills the
// ring but for one slot and writes on only once the reader has said it took
// what was there, so nothing is written over and nothing is lost, and the
// answer behind the held one follows it whole.
TEST_F(HTTPAnswers, AnAnswerWaitsForRoomInItsClientsRing) {
  auto [held, web] = AskForTwoLongAnswers();
  EXPECT_EQ(3u, held->Written()) << "three slots written, the fourth is the reader's";
  kernel.Advance(HTTPProxyPull::kReaderPatienceMilliseconds / 2);
  EXPECT_EQ(3u, held->Written()) << "nothing written over while the reader is held";

  Answers answers;
  for (int turn = 0; answers[2].empty() || !(answers[2].back().flags & kProxyLastPacket); ++turn) {
    ASSERT_LT(turn, 10) << "the answer never ended";
    const std::uint32_t before = held->Written();
    Collect(answers, held->Take());
    // The racy point: the slots are taken but the driver has not been told.
    kernel.Advance(HTTPProxyPull::kRetryMilliseconds);
    ASSERT_EQ(before, held->Written()) << "a slot was written before its reader said it had taken it";
    held->TellPlace();
    kernel.Advance(HTTPProxyPull::kRetryMilliseconds);
  }
  EXPECT_TRUE(IsWhole(answers[2]));
  EXPECT_GT(answers[2].size(), 10u);
  Answers webAnswers;
  Collect(webAnswers, web->Take());
  EXPECT_TRUE(IsWhole(webAnswers[2])) << "the answer behind came whole";
}

// A reader that does not read at all holds the interface's other answers up
// for a second; then its answer is given up and the others come. Once it has
// read what it was given, its answers come again.
TEST_F(HTTPAnswers, AReaderThatStopsIsGivenUpOnAfterItsPatience) {
  auto [stopped, web] = AskForTwoLongAnswers();
  kernel.Advance(HTTPProxyPull::kReaderPatienceMilliseconds - 1);
  EXPECT_EQ(0u, web->Written()) << "held up behind the stopped reader";
  kernel.Advance(1);
  Answers webAnswers;
  Collect(webAnswers, web->Take());
  EXPECT_TRUE(IsWhole(webAnswers[2])) << "the other client's answer came once the reader was given up";
  EXPECT_EQ(3u, stopped->Written()) << "nothing written over";

  stopped->Take();
  stopped->TellPlace();
  ASSERT_EQ(0u, SendGet(*stopped, 3, "/no-such-page"));
  Answers answers;
  Collect(answers, stopped->Take());
  EXPECT_TRUE(IsWhole(answers[3])) << "answers come again once it has read all it was given";
}

}  // namespace
}  // namespace wdm_test
