// The PCI Express provider against the simulated interface on the PCI bus
// stand-in, on the test clock: start, identifier, doorbells, replies that are
// late, lost or garbled, proxy messages, MIDI, sleep and removal.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "WDM/CommandPacket.h"
#include "WDM/ThunderboltProvider.h"
#include "WDM/tests/PcieTestSupport.h"
#include "hardware/pcie/PcieInterface.h"
#include "platform/kernel/DispatcherCore.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/pci/PciBus.h"
#include "platform/pci/PhysicalMemory.h"

namespace {

using hardware::pcie::PcieInterface;
using hardware::pcie::ReplyFault;
using platform::kernel::testing::TestKernel;

constexpr char kUid[] = "ABCDEF0123456789";

struct MidiSink final : InputSink {
  std::mutex lock;
  std::vector<ULONG> packets;
  void DataReceived(const void* data, ULONGLONG length) override {
    std::lock_guard guard(lock);
    for (ULONGLONG i = 0; i + 4 <= length; i += 4) packets.push_back(*reinterpret_cast<const ULONG*>(static_cast<const UCHAR*>(data) + i));
  }
};

class ProviderTest : public ::testing::Test {
 protected:
  void Start(USHORT deviceId = 9) {
    device_ = std::make_unique<PcieInterface>(kUid, deviceId);
    const ULONG windows[] = {hardware::pcie::kWindow0Bytes, hardware::pcie::kWindow1Bytes};
    auto function = platform::pci::PciBus::Instance().AttachFunction(*device_, windows, &physical_);
    resources_ = std::make_unique<pcie_testing::FixedResourceList>(function->Resources());
    provider_ = ThunderboltProvider::Create(&physical_, &physical_, nullptr, resources_.get());
    ASSERT_NE(provider_, nullptr);
  }

  void TearDown() override {
    if (provider_) provider_->Release();
    provider_ = nullptr;
    platform::pci::PciBus::Instance().DetachFunction(&physical_);
  }

  NTSTATUS Sync(UCHAR code, ULONG payloadBytes = 0, ULONG* actual = nullptr) {
    std::vector<UCHAR> payload(payloadBytes, 0x5A);
    return provider_->SendSyncCommand(code, payload.data(), payloadBytes, nullptr, 0, actual);
  }

  NTSTATUS Async(UCHAR code) {
    return provider_->SendAsyncCommand(code, nullptr, 0, nullptr, 0, pcie_testing::CompletionLog::Routine, &completions_);
  }

  void Settle() { kernel_.Runtime().WaitUntilIdle(); }

  TestKernel kernel_;
  DEVICE_OBJECT physical_{};
  std::unique_ptr<PcieInterface> device_;
  std::unique_ptr<pcie_testing::FixedResourceList> resources_;
  pcie_testing::CompletionLog completions_;
  ThunderboltProvider* provider_ = nullptr;
};

TEST_F(ProviderTest, StartResetsReadsTheLowerCasedIdentifierAndSaysHello) {
  Start();
  char uid[16];
  ASSERT_TRUE(provider_->GetDeviceUID(uid));
  EXPECT_EQ(std::string(uid, 16), "abcdef0123456789");
  auto state = device_->Core().State();
  EXPECT_EQ(state.resets, 1u);
  EXPECT_TRUE(state.helloReceived);
  EXPECT_TRUE(provider_->IsMidiAvailable());
  EXPECT_EQ(provider_->GetConnectionMode(), 0);
}

TEST_F(ProviderTest, DoorbellIsThePacketRoundedUpTo32) {
  Start();
  const std::pair<ULONG, ULONG> cases[] = {{0, 32}, {28, 32}, {29, 64}, {4092, 4096}};
  for (auto [payload, doorbell] : cases) {
    EXPECT_EQ(Sync(kCmdSetInterruptInterval, payload), STATUS_SUCCESS) << payload;
    EXPECT_EQ(device_->LastDoorbell(), doorbell) << payload;
  }
  EXPECT_EQ(Sync(kCmdSetInterruptInterval, 4093), STATUS_INVALID_PARAMETER);
  // Refused before it is queued: no empty command stands in for it.
  EXPECT_EQ(Sync(kCmdSetInterruptInterval, kMaxPacketBytes + 1), STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(device_->LastDoorbell(), 4096u);
}

TEST_F(ProviderTest, TokensOfSuccessiveCommandsWrapWithinTheReplyRange) {
  Start();
  // Three start commands went out with 0x22, 0x23, 0x24.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(Sync(kCmdSetInterruptInterval, 4), STATUS_SUCCESS);
    UCHAR token = device_->LastCommand()[0];
    EXPECT_EQ(token, ((0x25 + i) & 0x1F) | 0x20);
  }
}

struct FaultCase {
  const char* name;
  ReplyFault fault;
  NTSTATUS expected;
};

class ProviderFaultTest : public ProviderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ProviderFaultTest, ReplyThatNeverMatchesTimesOutTwoSecondsAfterSending) {
  Start();
  device_->InjectReplyFault(GetParam().fault);
  ASSERT_EQ(Async(kCmdStartAudioDMA), STATUS_SUCCESS);
  ASSERT_EQ(Async(kCmdStopAudioDMA), STATUS_SUCCESS);
  Settle();
  kernel_.Advance(1999);
  EXPECT_TRUE(completions_.Taken().empty());
  kernel_.Advance(1);
  auto taken = completions_.Taken();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], GetParam().expected);
  EXPECT_EQ(taken[1], STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProviderFaultTest,
                         ::testing::Values(FaultCase{"Dropped", ReplyFault::kDrop, STATUS_IO_TIMEOUT},
                                           FaultCase{"Garbled", ReplyFault::kGarble, STATUS_IO_TIMEOUT},
                                           FaultCase{"Delayed", ReplyFault::kDelay, STATUS_IO_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderTest, ReplyLongerThanASlotFailsAtOnceWithBufferOverflow) {
  Start();
  device_->InjectReplyFault(ReplyFault::kOversize);
  EXPECT_EQ(Sync(kCmdStartMidi), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(Sync(kCmdStartMidi), STATUS_SUCCESS);
}

TEST_F(ProviderTest, DelayedReplyCompletesWhenItArrives) {
  Start();
  device_->InjectReplyFault(ReplyFault::kDelay);
  ASSERT_EQ(Async(kCmdStartMidi), STATUS_SUCCESS);
  Settle();
  kernel_.Advance(1000);
  EXPECT_TRUE(completions_.Taken().empty());
  device_->ReleaseDelayedReplies();
  Settle();
  ASSERT_EQ(completions_.Taken().size(), 1u);
  EXPECT_EQ(completions_.Taken()[0], STATUS_SUCCESS);
}

TEST_F(ProviderTest, PullingTheInterfaceFlushesPendingCommandsInOrder) {
  Start();
  device_->InjectReplyFault(ReplyFault::kDrop, 3);
  for (UCHAR code : {kCmdStartMidi, kCmdStopMidi, kCmdStartAudioDMA}) ASSERT_EQ(Async(code), STATUS_SUCCESS);
  Settle();
  device_->Remove();
  provider_->Release();
  provider_ = nullptr;
  auto taken = completions_.Taken();
  ASSERT_EQ(taken.size(), 3u);
  for (NTSTATUS status : taken) EXPECT_EQ(status, STATUS_DEVICE_OFF_LINE);
  EXPECT_TRUE(device_->Core().State().hostStarted);  // no host stop reached the pulled device
}

TEST_F(ProviderTest, StopSendsHostStopToAPresentDevice) {
  Start();
  provider_->Release();
  provider_ = nullptr;
  EXPECT_FALSE(device_->Core().State().hostStarted);
}

TEST_F(ProviderTest, SleepTakesCommandsOffLineAndWakeBringsThemBack) {
  Start();
  EXPECT_EQ(provider_->Wake(), STATUS_SUCCESS);  // without a sleep: nothing happens
  ASSERT_EQ(provider_->Sleep(), STATUS_SUCCESS);
  EXPECT_EQ(Sync(kCmdStartMidi), STATUS_DEVICE_OFF_LINE);
  EXPECT_EQ(Async(kCmdStartMidi), STATUS_INSUFFICIENT_RESOURCES);
  ASSERT_EQ(provider_->Wake(), STATUS_SUCCESS);
  EXPECT_EQ(Sync(kCmdStartMidi), STATUS_SUCCESS);
}

hardware::protocol::Bytes ProxyPacket(USHORT payloadLength, ULONG actualPayload) {
  hardware::protocol::Bytes packet(20 + actualPayload, 0);
  packet[0] = 'T';
  packet[18] = static_cast<UCHAR>(payloadLength);
  packet[19] = static_cast<UCHAR>(payloadLength >> 8);
  return packet;
}

TEST_F(ProviderTest, ProxyMessageStartsAReadChainThatEndsWhenTheDeviceHasNoMore) {
  Start();
  device_->SendProxyPacket(ProxyPacket(4, 4));
  Settle();
  EXPECT_EQ(device_->LastCommand()[1], kCmdHTTPProxyRead);
  // The device's chain has ended, so the next packet is announced again.
  EXPECT_TRUE(device_->Core().QueueProxyPacket(ProxyPacket(1, 1)).has_value());
}

// A read of the chain whose reply never comes must not leave the interface's
// chain running with nobody reading it: every later answer would stay in the
// interface.
TEST_F(ProviderTest, ReadChainGoesOnAfterAReadTimesOut) {
  Start();
  auto announcement = device_->Core().QueueProxyPacket(ProxyPacket(4, 4));
  ASSERT_TRUE(announcement.has_value());
  ASSERT_FALSE(device_->Core().QueueProxyPacket(ProxyPacket(2, 2)).has_value()) << "read by the chain";
  device_->InjectReplyFault(ReplyFault::kDrop);
  device_->WriteResponses({*announcement});
  Settle();
  ASSERT_EQ(device_->LastCommand()[1], kCmdHTTPProxyRead);
  kernel_.Advance(2000);
  Settle();
  EXPECT_TRUE(device_->Core().QueueProxyPacket(ProxyPacket(1, 1)).has_value())
      << "the chain ended with an empty read, so the next packet is announced again";
}

// The interface's web server may answer while it handles the request command:
// the message starting the read chain then follows the command's reply, and is
// not lost with a reply the interface drops.
TEST_F(ProviderTest, ProxyAnswerGivenWhileTheRequestIsHandledFollowsItsReply) {
  struct AnswerCase {
    ReplyFault fault;
    NTSTATUS completion;
  };
  for (const AnswerCase c : {AnswerCase{ReplyFault::kNone, STATUS_SUCCESS}, AnswerCase{ReplyFault::kDrop, STATUS_IO_TIMEOUT}}) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    Start();
    device_->Core().SetProxyRequestHandler(
        [this](const hardware::protocol::Bytes&) { device_->SendProxyPacket(ProxyPacket(4, 4)); });
    device_->InjectReplyFault(c.fault);
    completions_.statuses.clear();
    ASSERT_EQ(Async(kCmdHTTPProxyRequest), STATUS_SUCCESS);
    Settle();
    kernel_.Advance(2000);
    Settle();
    EXPECT_EQ(completions_.Taken(), std::vector<NTSTATUS>{c.completion});
    EXPECT_EQ(device_->LastCommand()[1], kCmdHTTPProxyRead) << "the message started the read chain";
    EXPECT_TRUE(device_->Core().QueueProxyPacket(ProxyPacket(1, 1)).has_value()) << "and the chain ended";
    TearDown();
  }
}

struct DroppedMessageCase {
  const char* name;
  UCHAR token;
  UCHAR subtype;
  USHORT declaredPayload;
};

class DroppedMessageTest : public ProviderTest, public ::testing::WithParamInterface<DroppedMessageCase> {};

TEST_P(DroppedMessageTest, StartsNoRead) {
  Start();
  ASSERT_EQ(Sync(kCmdStartMidi), STATUS_SUCCESS);
  const DroppedMessageCase& c = GetParam();
  auto packet = ProxyPacket(c.declaredPayload, 4);
  device_->WriteResponses({hardware::protocol::MakeResponsePacket(c.token, c.subtype, packet.data(), packet.size())});
  Settle();
  EXPECT_EQ(device_->LastCommand()[1], kCmdStartMidi);
}

INSTANTIATE_TEST_SUITE_P(Messages, DroppedMessageTest,
                         ::testing::Values(DroppedMessageCase{"LengthBeyondWhatWasReceived", 0x80, 0, 4000},
                                           DroppedMessageCase{"LengthBeyondThePayloadLimit", 0x40, 0, 4069},
                                           DroppedMessageCase{"UnknownSubtype", 0x80, 7, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderTest, MidiOutputIsPacedAtTwentyPacketsOfBacklog) {
  Start();
  MidiSink sink;
  ASSERT_TRUE(provider_->StartMidi(&sink));
  ULONG packet = 0x00903C7F;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(provider_->WriteMidiPacket(&packet, 4)) << i;
  EXPECT_FALSE(provider_->WriteMidiPacket(&packet, 4));
  EXPECT_EQ(device_->MidiOut().size(), 20u);
  kernel_.Advance(1);
  EXPECT_TRUE(provider_->WriteMidiPacket(&packet, 4));
  provider_->StopMidi(&sink);
}

TEST_F(ProviderTest, MidiInputReachesTheSink) {
  Start();
  MidiSink sink;
  ASSERT_TRUE(provider_->StartMidi(&sink));
  device_->SendMidiIn(0x11223344);
  device_->SendMidiIn(0x55667788);
  Settle();
  std::lock_guard guard(sink.lock);
  EXPECT_EQ(sink.packets, (std::vector<ULONG>{0x11223344, 0x55667788}));
}

TEST_F(ProviderTest, DeviceWithoutMidiRefusesMidi) {
  Start(0x0201);
  MidiSink sink;
  EXPECT_FALSE(provider_->IsMidiAvailable());
  EXPECT_FALSE(provider_->StartMidi(&sink));
}

ULONG BigEndianWordAt(const UCHAR* bytes) {
  return (ULONG{bytes[0]} << 24) | (ULONG{bytes[1]} << 16) | (ULONG{bytes[2]} << 8) | bytes[3];
}

TEST_F(ProviderTest, StartAudioDMAHandsTheDeviceTablesAboveFourGiB) {
  Start();
  ASSERT_EQ(provider_->StartAudioDMA({2, 2, 48000}, 32), STATUS_SUCCESS);
  auto state = device_->Core().State();
  EXPECT_TRUE(state.audioRunning);
  EXPECT_EQ(state.interruptInterval, 32u);
  ASSERT_TRUE(state.dmaTables);
  EXPECT_GE(state.dmaTables->outputTable, 0x100000000ULL);
  EXPECT_EQ(state.dmaTables->outputFirstBlock, 512 | 0x2000);
  // The device walks the output table: 2 channels x 8192 frames x 4 bytes.
  auto& bus = platform::pci::PciBus::Instance();
  UCHAR block[512];
  ASSERT_TRUE(bus.Memory().Read(state.dmaTables->outputTable, block, sizeof block));
  EXPECT_EQ(BigEndianWordAt(block + 16 + 4), 512u | 0x2000);
  ULONGLONG first = (ULONGLONG{BigEndianWordAt(block + 16 + 8)} << 32) | BigEndianWordAt(block + 16 + 12);
  UCHAR sample[4] = {1, 2, 3, 4};
  EXPECT_TRUE(bus.Memory().Write(first, sample, 4));
  ThunderboltDMABuffers buffers{};
  ASSERT_TRUE(provider_->GetDMABuffers(&buffers));
  EXPECT_EQ(0, memcmp(buffers.output, sample, 4));

  // The device's DMA engine sees the whole rings through the tables: 2 x 8192 x 4 output
  // bytes, (2 + 2) x 8192 x 4 input bytes, a sample written at the end of the input ring
  // landing in the host's input buffer.
  auto output = device_->OutputRing();
  auto input = device_->InputRing();
  ASSERT_TRUE(output && input);
  EXPECT_EQ(output->Bytes(), 2u * 8192 * 4);
  EXPECT_EQ(input->Bytes(), 4u * 8192 * 4);
  UCHAR read[4] = {};
  ASSERT_TRUE(output->Read(0, read, 4));
  EXPECT_EQ(0, memcmp(read, sample, 4));
  ASSERT_TRUE(input->Write(input->Bytes() - 2, sample, 4));  // wraps to the start
  auto* inputBytes = static_cast<UCHAR*>(buffers.input);
  EXPECT_EQ(inputBytes[input->Bytes() - 2], 1);
  EXPECT_EQ(inputBytes[0], 3);

  provider_->StopAudioDMA();
  EXPECT_FALSE(device_->Core().State().audioRunning);
  EXPECT_EQ(device_->Core().State().interruptInterval, 0u);
}

struct CountingInterruptClient final : InterruptClient {
  std::atomic<int> calls{0};
  void OnInterrupt(LONGLONG) override { ++calls; }
};

TEST_F(ProviderTest, AudioInterruptsReachTheClientWithTheirTimeStamps) {
  Start();
  CountingInterruptClient client;
  provider_->SetInterruptClient(&client);
  device_->AudioInterrupt(1000);
  device_->AudioInterrupt(2000);
  Settle();
  EXPECT_EQ(client.calls.load(), 2);
  ThunderboltDMABuffers buffers{};
  ASSERT_TRUE(provider_->GetDMABuffers(&buffers));
  const ThunderboltTimeStamps* history = buffers.timeStamps;
  EXPECT_EQ(history->newest, 2);
  EXPECT_EQ(history->deviceTimes[1], 1000u);
  EXPECT_EQ(history->deviceTimes[2], 2000u);
  provider_->SetInterruptClient(nullptr);
  device_->AudioInterrupt(3000);
  Settle();
  EXPECT_EQ(client.calls.load(), 2);
}

// Which thread the engine's client was called on, and how often.
struct ThreadRecordingInterruptClient final : InterruptClient {
  std::atomic<int> calls{0};
  std::thread::id thread;
  void OnInterrupt(LONGLONG) override {
    thread = std::this_thread::get_id();
    ++calls;
  }
};

// The interface's clock raises its audio interrupts from a thread of its own
// at no interrupt level: the service routine and its deferred call (which
// steps the engine) run on that thread before the clock goes on, without
// waking the interrupt thread; a thread at dispatch level leaves it to the
// interrupt thread.
TEST_F(ProviderTest, AnAudioInterruptIsTakenOnTheClocksThreadBelowDispatchLevel) {
  Start();
  ThreadRecordingInterruptClient client;
  provider_->SetInterruptClient(&client);
  device_->AudioInterrupt(1000);
  EXPECT_EQ(client.calls.load(), 1) << "taken before the clock went on";
  EXPECT_EQ(client.thread, std::this_thread::get_id());
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  device_->AudioInterrupt(2000);
  KeLowerIrql(old);
  Settle();
  EXPECT_EQ(client.calls.load(), 2);
  EXPECT_NE(client.thread, std::this_thread::get_id());
  provider_->SetInterruptClient(nullptr);
}

TEST_F(ProviderTest, MoreChannelsThanTheBuffersHoldAreRefused) {
  Start();
  EXPECT_EQ(provider_->StartAudioDMA({2, 128, 192000}, 32), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(provider_->StartAudioDMA({0, 2, 48000}, 32), STATUS_UNSUCCESSFUL);
}

TEST_F(ProviderTest, ScatterGatherListArrivingAfterTheWaitGaveUpIsPutBack) {
  Start();
  auto& bus = platform::pci::PciBus::Instance();
  bus.HoldScatterGatherCompletions(true);
  NTSTATUS status = STATUS_SUCCESS;
  std::atomic<bool> gaveUp{false};
  std::thread starter([&] {
    status = provider_->StartAudioDMA({2, 2, 48000}, 32);
    gaveUp = true;
  });
  // The starter may ask for a list and not be waiting yet when time moves on, so
  // time keeps moving until both of its waits gave up.
  while (!gaveUp) kernel_.Advance(kScatterGatherWaitMs);
  starter.join();
  EXPECT_EQ(bus.HeldListCount(), 2u);
  EXPECT_EQ(status, STATUS_NO_MEMORY);
  EXPECT_FALSE(device_->Core().State().audioRunning);
  // The lists arrive after the provider and its adapter are gone.
  provider_->Release();
  provider_ = nullptr;
  bus.HoldScatterGatherCompletions(false);
  bus.ReleaseHeldLists();
  Settle();
}

// On the real clock: every synchronous command arms its 2 s time-out and
// cancels it again, yet the timer thread wakes only when a deadline it sleeps
// to has come, never for an arming that does not bring it forward.
TEST(ProviderOnTheRealClock, SynchronousCommandsLeaveTheTimerThreadAsleep) {
  platform::kernel::KernelRuntime runtime;
  PcieInterface device(kUid, 9);
  DEVICE_OBJECT physical{};
  const ULONG windows[] = {hardware::pcie::kWindow0Bytes, hardware::pcie::kWindow1Bytes};
  auto function = platform::pci::PciBus::Instance().AttachFunction(device, windows, &physical);
  pcie_testing::FixedResourceList resources(function->Resources());
  ThunderboltProvider* provider = ThunderboltProvider::Create(&physical, &physical, nullptr, &resources);
  ASSERT_NE(provider, nullptr);
  const ULONG interval = 32;
  auto command = [&] {
    return provider->SendSyncCommand(kCmdSetInterruptInterval, &interval, sizeof interval, nullptr, 0, nullptr);
  };
  ASSERT_EQ(command(), STATUS_SUCCESS);

  const std::uint64_t before = runtime.Dispatcher().TimeServiceWakeups();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(command(), STATUS_SUCCESS) << i;
  const auto periods = (std::chrono::steady_clock::now() - start) / std::chrono::seconds(2);
  // One wake for an arming made before the count began, then at most one per
  // time-out period that went by while the commands ran.
  EXPECT_LE(runtime.Dispatcher().TimeServiceWakeups() - before, static_cast<std::uint64_t>(2 + periods));

  provider->Release();
  platform::pci::PciBus::Instance().DetachFunction(&physical);
}

}  // namespace
