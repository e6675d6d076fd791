// The USB provider against the simulated interface on the USB bus stand-in,
// on the test clock: configuration and identifier, the packets a command
// becomes on the wire, responses in pieces, malformed responses, a failing
// command pipe, MIDI and the devices it refuses.

#include <gtest/gtest.h>

#include <utility>

#include "platform/kernel/ObjectManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "WDM/CommandPacket.h"
#include "WDM/USBProvider.h"
#include "WDM/tests/PcieTestSupport.h"
#include "hardware/usb/UsbInterface.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/usb/UsbBus.h"

namespace {

using hardware::usb::CommandFault;
using hardware::usb::UsbInterface;
using hardware::usb::UsbModel;
using platform::kernel::testing::TestKernel;

// Eighteen upper-case characters, two more than an identifier holds. GetDeviceUID must cut it to
// 16 and lower its case, whereas the reply to kCmdReadUID carries all 18 unchanged.
constexpr char kUid[] = "ABCDEF0123456789XY";

class USBProviderTest : public ::testing::Test {
 protected:
  // Builds the chain from the bottom up: simulated interface, device object, bus function,
  // provider. The result is null when the provider refuses the device, so callers check it before
  // using provider_.
  USBProvider* Start(UsbModel model = {}) {
    device_ = std::make_unique<UsbInterface>(kUid, model);
    // A device object as the bus makes it: the provider holds it by reference.
    kernel_.Runtime().Objects().Insert(&physical_, *IoDeviceObjectType, [] {});
    function_ = platform::usb::UsbBus::Instance().AttachFunction(*device_, &physical_);
    provider_ = USBProvider::Create(&physical_, nullptr);
    return provider_;
  }
  // The framework calls this after each test, even one that has already called it by hand. Such a
  // test must set provider_ to null itself, or the provider would be released twice. The provider
  // goes before the function it talks to is detached.
  void TearDown() override {
    if (provider_) provider_->Release();
    platform::usb::UsbBus::Instance().DetachFunction(&physical_);
    // A non-null device_ means Start inserted the device object. Emptying it here makes a second
    // call skip the dereference, so the reference is not dropped twice.
    if (std::exchange(device_, nullptr)) ObDereferenceObject(&physical_);
  }
  // STATUS_SUCCESS means only that the command was accepted; its outcome arrives later in
  // completions_.
  NTSTATUS Async(UCHAR code) {
    return provider_->SendAsyncCommand(code, nullptr, 0, nullptr, 0, pcie_testing::CompletionLog::Routine,
                                       &completions_);
  }
  NTSTATUS Sync(UCHAR code, ULONG payloadBytes = 0, std::vector<UCHAR>* reply = nullptr) {
    std::vector<UCHAR> payload(payloadBytes, 0x5A);
    std::vector<UCHAR> response(kMaxReplyPayload);
    ULONG actual = 0;
    NTSTATUS status =
        provider_->SendSyncCommand(code, payload.data(), payloadBytes, response.data(), kMaxReplyPayload, &actual);
    // Trims the buffer to the bytes the provider reported. If it reported none, actual is still 0
    // and the reply comes out empty.
    if (reply) reply->assign(response.begin(), response.begin() + actual);
    return status;
  }

  // Declared first, so it is destroyed last: the test kernel outlives the device object and the
  // simulated interface.
  TestKernel kernel_;
  DEVICE_OBJECT physical_{};
  std::unique_ptr<UsbInterface> device_;
  std::shared_ptr<platform::usb::UsbFunction> function_;
  pcie_testing::CompletionLog completions_;
  USBProvider* provider_ = nullptr;
};

TEST_F(USBProviderTest, StartReadsTheSerialNumberInLowerCaseAndResetsTheHost) {
  ASSERT_NE(Start(), nullptr);
  char uid[kDeviceUIDLength];
  ASSERT_TRUE(provider_->GetDeviceUID(uid));
  EXPECT_EQ(std::string(uid, kDeviceUIDLength), "abcdef0123456789");
  EXPECT_EQ(device_->Core().State().resets, 1u);
  EXPECT_TRUE(provider_->IsMidiAvailable());
  // 511 is 512 - 1, a mask that is zero for whole 512-byte packets: 1024 & 511 is 0, 516 & 511 is
  // 4.
  EXPECT_EQ(provider_->TerminateMask(), 511u);
}

TEST_F(USBProviderTest, ConnectionModeFollowsTheStreamingInterfaceAndTheUsbVersion) {
  struct Case {
    int deviceMode;
    std::uint16_t bcdUSB;
    LONG expected;
  };
  // The version counts only in mode 2: 0x0200 is USB 2.0 and gives 2, 0x0300 is USB 3.0 and gives
  // 3.
  for (const Case& c : {Case{1, 0x0200, 1}, Case{2, 0x0200, 2}, Case{2, 0x0300, 3}}) {
    UsbModel model;
    model.connectionMode = c.deviceMode;
    model.bcdUSB = c.bcdUSB;
    ASSERT_NE(Start(model), nullptr);
    EXPECT_EQ(provider_->GetConnectionMode(), c.expected);
    // Each round needs physical_ free for the next Start, so it is torn down here; clearing
    // provider_ keeps the framework's own TearDown from releasing it again.
    TearDown();
    provider_ = nullptr;
  }
}

TEST_F(USBProviderTest, DevicesItCannotDriveAreRefused) {
  UsbModel twoConfigurations;
  twoConfigurations.configurations = 2;
  UsbModel tooManyInterfaces;
  tooManyInterfaces.extraInterfaces = 14;  // 21 interface descriptors with the alternates
  // A refused Start leaves no provider to release, but the function is still attached and must be
  // detached before physical_ is attached again.
  for (const UsbModel& model : {twoConfigurations, tooManyInterfaces}) {
    EXPECT_EQ(Start(model), nullptr);
    platform::usb::UsbBus::Instance().DetachFunction(&physical_);
  }
}

TEST_F(USBProviderTest, CommandsEndShortOnTheWireAndRepliesComeBackInPieces) {
  ASSERT_NE(Start(), nullptr);
  // 508 bytes of payload fill a 512-byte packet: one byte more ends the transfer;
  // 4092 bytes make a whole page, which ends by its size.
  for (ULONG payload : {0u, 508u, 1020u, 4092u}) {
    std::vector<UCHAR> reply;
    EXPECT_EQ(Sync(kCmdReadUID, payload, &reply), STATUS_SUCCESS) << payload;
    // The reply is the same whatever the command's length, so a wrongly ended transfer would show
    // up as a lost or shifted answer.
    EXPECT_EQ(std::string(reply.begin(), reply.end()), std::string(kUid)) << payload;
  }
  // Four bytes come on top of the payload: 4092 + 4 = 4096 just fills the page, and 4093 would
  // need 4097.
  EXPECT_EQ(Sync(kCmdReadUID, 4093), STATUS_INVALID_PARAMETER);
}

TEST_F(USBProviderTest, MalformedOrLostResponsesAreDroppedAndTheCommandTimesOutAfterTwoSeconds) {
  ASSERT_NE(Start(), nullptr);
  for (CommandFault fault :
       {CommandFault::kBadEpilogue, CommandFault::kLengthBeyond, CommandFault::kDrop, CommandFault::kStall}) {
    device_->InjectCommandFault(fault);
    ASSERT_EQ(Async(kCmdHostHello), STATUS_SUCCESS);
    // Lets the command go out before the clock moves, so that the time-out is counted from its
    // sending.
    kernel_.Runtime().WaitUntilIdle();
    // Stopping one millisecond short and then adding it pins the time-out to the exact tick,
    // neither earlier nor later.
    kernel_.Advance(kCommandTimeoutMs - 1);
    EXPECT_TRUE(completions_.Taken().empty());
    kernel_.Advance(1);
    EXPECT_EQ(completions_.Taken(), std::vector<NTSTATUS>{STATUS_IO_TIMEOUT});
    // Taken() leaves the log as it is, so without this the next fault's comparison would also see
    // this round's time-out.
    completions_.statuses.clear();
    EXPECT_EQ(Sync(kCmdReadUID), STATUS_SUCCESS) << "the next command is answered";
  }
}

// An unsolicited proxy packet starts the read chain only when its payload
// length fits what arrived; a garbled one is dropped, so the interface's
// chain is left waiting and the next packet is not announced.
TEST_F(USBProviderTest, AProxyPacketClaimingMorePayloadThanItCarriesStartsNoRead) {
  struct Case {
    CommandFault fault;
    bool read;
  };
  for (const Case& c : {Case{CommandFault::kNone, true}, Case{CommandFault::kProxyLengthBeyond, false}}) {
    ASSERT_NE(Start(), nullptr);
    hardware::protocol::Bytes packet(kHTTPProxyHeaderBytes + 4, 0);
    packet[0] = 'T';
    // Low byte of the payload length, matching the four bytes after the header; the high byte
    // stays zero from the fill. Both rounds send this same packet, and only the injected fault
    // makes its length wrong.
    packet[kHTTPProxyLengthOffset] = 4;
    if (c.fault != CommandFault::kNone) device_->InjectCommandFault(c.fault);
    device_->SendProxyPacket(packet);
    kernel_.Runtime().WaitUntilIdle();
    // QueueProxyPacket returns an announcement only when no chain is running. A value therefore
    // means the host read until an empty answer, and no value means the chain is still waiting for
    // a reader.
    EXPECT_EQ(device_->Core().QueueProxyPacket({'T'}).has_value(), c.read)
        << static_cast<int>(c.fault) << ": the host read the chain to its end";
    EXPECT_EQ(Sync(kCmdReadUID), STATUS_SUCCESS) << "commands go on";
    TearDown();
    provider_ = nullptr;
  }
}

TEST_F(USBProviderTest, ACommandPipeThatKeepsFailingIsStartedAgain) {
  ASSERT_NE(Start(), nullptr);
  // Each failed read costs the reply it carried; twenty failures in a row stop
  // the pipe, and the provider starts it again.
  device_->InjectCommandFault(CommandFault::kFail, USBInputBulkPipe::kFailuresBeforeStop, USBD_STATUS_DATA_OVERRUN);
  for (int i = 0; i < USBInputBulkPipe::kFailuresBeforeStop; ++i) ASSERT_EQ(Async(kCmdHostHello), STATUS_SUCCESS);
  // Advances one full time-out per command, so that each gets its turn to expire even if it is
  // sent only after the one before it has ended.
  for (int i = 0; i < USBInputBulkPipe::kFailuresBeforeStop; ++i) {
    kernel_.Runtime().WaitUntilIdle();
    kernel_.Advance(kCommandTimeoutMs);
  }
  kernel_.Runtime().WaitUntilIdle();
  EXPECT_EQ(completions_.Taken(), std::vector<NTSTATUS>(USBInputBulkPipe::kFailuresBeforeStop, STATUS_IO_TIMEOUT));
  // A reply has to come in through the command pipe, so success here proves that the pipe is
  // reading again.
  EXPECT_EQ(Sync(kCmdReadUID), STATUS_SUCCESS);
}

// The interface's MIDI side loops packets back on a thread of its own.
struct MidiSink final : InputSink {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<ULONG> packets;
  // Takes whole packets only and ignores a tail shorter than four bytes: a length of 10 gives two
  // packets, at offsets 0 and 4.
  void DataReceived(const void* data, ULONGLONG length) override {
    std::lock_guard guard(lock);
    for (ULONGLONG i = 0; i + 4 <= length; i += 4) packets.push_back(static_cast<const ULONG*>(data)[i / 4]);
    arrived.notify_all();
  }
  // Waits in real time, because the loop-back thread does not follow the test clock. After ten
  // seconds it returns whatever has arrived, so a lost packet fails the comparison instead of
  // hanging the test. The copy is made under the lock.
  std::vector<ULONG> AtLeast(std::size_t count) {
    std::unique_lock guard(lock);
    arrived.wait_for(guard, std::chrono::seconds(10), [&] { return packets.size() >= count; });
    return packets;
  }
};

TEST_F(USBProviderTest, MidiComesBackThroughItsPipesToEveryRunningInput) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_FALSE(provider_->WriteMidiPacket(nullptr, 4)) << "no pipe before a stream starts";
  // One input stream, and as many as programs may open: each hears the packet.
  for (const std::size_t streams : {std::size_t{1}, std::size_t{17}}) {
    // Built at full size and never grown, so the addresses given to StartMidi stay valid; a mutex
    // could not be moved anyway.
    std::vector<MidiSink> sinks(streams);
    for (MidiSink& sink : sinks) ASSERT_TRUE(provider_->StartMidi(&sink)) << streams;
    const ULONG packet = 0x00904009;
    EXPECT_TRUE(provider_->WriteMidiPacket(&packet, 4));
    // Three bytes are less than one packet and are refused whole.
    EXPECT_FALSE(provider_->WriteMidiPacket(&packet, 3));
    for (std::size_t i = 0; i < streams; ++i) {
      EXPECT_EQ(sinks[i].AtLeast(1), std::vector<ULONG>{packet}) << "input " << i + 1 << " of " << streams;
    }
    // The sinks die at the end of this round, so the provider must let go of them first.
    for (MidiSink& sink : sinks) provider_->StopMidi(&sink);
  }
}

TEST(USBStreamSizes, FollowTheChannelsAndTheRate) {
  struct Case {
    ULONG channels, rate, m, e, inputRing, staging;
  };
  // The figures hang together. Frames are the rate over 8000 microframes a second, rounded up,
  // plus one: 44100 gives 6 + 1 = 7. Packet bytes are frames x channels x 3: 7 x 2 x 3 = 42. The
  // input ring is half a second of audio: 2 x 48000 x 3 / 2 = 144000. Staging is five requests of
  // 160 packets: 5 x 160 x 42 = 33600.
  const Case cases[] = {{2, 48000, 7, 42, 144000, 33600},
                        {1, 44100, 7, 21, 66150, 16800},
                        {2, 96000, 13, 78, 288000, 62400},
                        {2, 192000, 25, 150, 576000, 120000},
                        {6, 48000, 7, 126, 432000, 100800}};
  for (const Case& c : cases) {
    const USBStreamSizes sizes = USBStreamSizes::For(c.channels, c.rate);
    EXPECT_EQ(sizes.framesPerMicroframe, c.m) << c.channels << " " << c.rate;
    EXPECT_EQ(sizes.packetBytes, c.e) << c.channels << " " << c.rate;
    EXPECT_EQ(sizes.requestBytes, 160 * c.e);
    EXPECT_EQ(sizes.inputRingBytes, c.inputRing) << c.channels << " " << c.rate;
    EXPECT_EQ(sizes.stagingBytes, c.staging) << c.channels << " " << c.rate;
    EXPECT_EQ(sizes.bytesPerSecond, 3 * c.channels * c.rate);
  }
}

TEST_F(USBProviderTest, NoInterruptPipeBelowDevice0200) {
  UsbModel model;
  model.bcdDevice = 0x0100;
  ASSERT_NE(Start(model), nullptr);
  EXPECT_EQ(device_->InterruptInterval(), 0u) << "no polling interval was ever asked for";
  struct Client final : InterruptClient {
    int calls = 0;
    void OnInterrupt(LONGLONG) override { ++calls; }
  } client;
  // The call must be harmless without an interrupt pipe: it gives no error, and the client simply
  // hears nothing.
  provider_->SetTimerPollingInterval(&client, 256);
  device_->SignalPeriod();
  // Lets pending work finish first, so that a call arriving late would still be counted.
  kernel_.Runtime().WaitUntilIdle();
  EXPECT_EQ(client.calls, 0);
  // The client is a local that dies before TearDown releases the provider, so it is taken back
  // here.
  provider_->SetTimerPollingInterval(nullptr, 0);
}

TEST_F(USBProviderTest, PeriodSignalsReachTheInterruptClient) {
  ASSERT_NE(Start(), nullptr);
  struct Client final : InterruptClient {
    // Atomic because the call may come on another thread than the one that reads the count.
    std::atomic<int> calls{0};
    void OnInterrupt(LONGLONG) override { ++calls; }
  } client;
  provider_->SetTimerPollingInterval(&client, 256);
  // The interval given with the client reaches the interface unchanged.
  EXPECT_EQ(device_->InterruptInterval(), 256u);
  device_->SignalPeriod();
  kernel_.Runtime().WaitUntilIdle();
  EXPECT_EQ(client.calls.load(), 1);
  provider_->SetTimerPollingInterval(nullptr, 0);
  device_->SignalPeriod();
  kernel_.Runtime().WaitUntilIdle();
  EXPECT_EQ(client.calls.load(), 1) << "a cleared client hears nothing";
}

}  // namespace
