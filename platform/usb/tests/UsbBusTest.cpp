// What drivers rely on from the USB bus stand-in, on the test clock: IN
// transfers that end at a short packet or when full, isochronous packets
// filled microframe by microframe with late ones not accessed, start frames
// too far ahead refused, aborts and removal that complete before returning,
// frame numbers that cross the 32-bit wrap, answers to an OUT transfer
// taken on the sending thread, and OUT transfers a device holds until it
// takes their bytes; and on the real clock, requests ended by a microframe
// completed by the frame thread that ran it.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/kernel/IoManager.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/usb/UsbBus.h"
#include "platform/usb/testing/SubmitUrb.h"

namespace platform::usb {
namespace {

using kernel::testing::TestKernel;

constexpr UCHAR kBulkIn = 0x81;
constexpr UCHAR kIsoIn = 0x82;
constexpr UCHAR kBulkOut = 0x03;

// One interface with a 64-byte bulk IN endpoint, an isochronous IN endpoint and
// a bulk OUT endpoint; isochronous packets carry their microframe's low byte,
// `size` bytes long; what comes out on bulk OUT is answered at once on bulk IN,
// or, while `hold`, kept for the test to take.
class LoopDevice final : public UsbDevice {
 public:
  void Attach(std::shared_ptr<UsbFunction> function) override { function_ = std::move(function); }
  std::vector<std::uint8_t> Descriptor(UCHAR, UCHAR) override { return {}; }
  bool SetAlternate(UCHAR, UCHAR) override { return true; }
  USBD_STATUS VendorRequest(UCHAR, USHORT, USHORT) override { return USBD_STATUS_SUCCESS; }
  USBD_STATUS TransferOut(UCHAR, const std::uint8_t* data, ULONG length) override {
    if (hold) {
      held.emplace_back(data, data + length);
      return USBD_STATUS_PENDING;
    }
    function_->SendIn(kBulkIn, std::vector<std::uint8_t>(data, data + length));
    return USBD_STATUS_SUCCESS;
  }
  USBD_STATUS IsochronousIn(UCHAR, std::uint64_t microframe, std::uint8_t* packet, ULONG capacity,
                            ULONG* length) override {
    *length = std::min<ULONG>(size, capacity);
    for (ULONG i = 0; i < *length; ++i) packet[i] = static_cast<std::uint8_t>(microframe);
    if (watched) {
      const std::uint8_t* there = watched + (microframe - firstWatched) * watchedPacketBytes;
      if (std::any_of(there, there + *length, [&](std::uint8_t b) { return b == std::uint8_t(microframe); })) {
        ++seenBeforeMade;
      }
    }
    return USBD_STATUS_SUCCESS;
  }
  void IsochronousOut(UCHAR, std::uint64_t, const std::uint8_t*, ULONG) override {}

  std::shared_ptr<UsbFunction> function_;
  ULONG size = 4;
  bool hold = false;
  std::vector<std::vector<std::uint8_t>> held;
  // A transfer buffer looked at while the device makes its packets.
  const std::uint8_t* watched = nullptr;
  std::uint64_t firstWatched = 0;
  ULONG watchedPacketBytes = 0;
  int seenBeforeMade = 0;  // packets with bytes in the buffer before the device returned them
};

// Interface 0 with a 64-byte bulk IN and a 16-byte isochronous IN endpoint.
std::vector<std::uint8_t> Configuration() {
  std::vector<std::uint8_t> bytes = {9, 2, 0,        0, 1,  1,    0, 0x80, 50,  // configuration
                                     9, 4, 0,        0, 3,  0xFF, 0, 0,    0,   // interface 0
                                     7, 5, kBulkIn,  2, 64, 0,    0,            // bulk IN
                                     7, 5, kIsoIn,   1, 16, 0,    1,            // isochronous IN
                                     7, 5, kBulkOut, 2, 64, 0,    0};           // bulk OUT
  bytes[2] = static_cast<std::uint8_t>(bytes.size());
  return bytes;
}

// An isochronous IN request on the isochronous endpoint into `buffer`, its
// packets pending, `packetBytes` apart; the request's bytes.
std::vector<std::uint8_t> IsochronousInUrb(std::vector<std::uint8_t>& buffer, ULONG packets, ULONG packetBytes) {
  std::vector<std::uint8_t> urbBytes(GET_ISO_URB_SIZE(packets));
  auto& transfer = reinterpret_cast<PURB>(urbBytes.data())->UrbIsochronousTransfer;
  transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  transfer.PipeHandle = UsbFunction::PipeHandleOf(kIsoIn);
  transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
  transfer.TransferBuffer = buffer.data();
  transfer.NumberOfPackets = packets;
  for (ULONG i = 0; i < packets; ++i) transfer.IsoPacket[i] = {i * packetBytes, packetBytes, 0x103};
  return urbBytes;
}

// Selects `configuration` on the function of `physical`.
NTSTATUS SelectConfiguration(PDEVICE_OBJECT physical, const std::vector<std::uint8_t>& configuration,
                             PIO_COMPLETION_ROUTINE routine, PVOID context, PIRP* made) {
  URB urb{};
  urb.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb.UrbSelectConfiguration.ConfigurationDescriptor =
      reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration.data());
  return testing::SubmitUrb(physical, &urb, routine, context, made);
}

std::atomic<int> completionsSeen{0};

struct Completion {
  bool done = false;
  NTSTATUS status = STATUS_PENDING;
  std::thread::id thread;
  KIRQL irql = PASSIVE_LEVEL;
  int order = 0;
};

NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* completion = static_cast<Completion*>(context);
  completion->done = true;
  completion->status = irp->IoStatus.Status;
  completion->thread = std::this_thread::get_id();
  completion->irql = KeGetCurrentIrql();
  completion->order = ++completionsSeen;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

class UsbBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    function_ = UsbBus::Instance().AttachFunction(device_, &physical_);
    configuration_ = Configuration();
    static Completion ignored;
    ASSERT_EQ(SelectConfiguration(&physical_, configuration_, Completed, &ignored, &irps_.emplace_back()),
              STATUS_SUCCESS);
  }
  void TearDown() override {
    for (PIRP irp : irps_) IoFreeIrp(irp);
    UsbBus::Instance().DetachFunction(&physical_);
    UsbBus::Instance().Clock().SetFrame(0);
  }

  NTSTATUS Send(PURB urb, Completion* completion = nullptr) {
    static Completion ignored;
    return testing::SubmitUrb(&physical_, urb, Completed, completion ? completion : &ignored, &irps_.emplace_back());
  }

  void Settle() { kernel_.Runtime().WaitUntilIdle(); }

  TestKernel kernel_;
  DEVICE_OBJECT physical_{};
  LoopDevice device_;
  std::shared_ptr<UsbFunction> function_;
  std::vector<std::uint8_t> configuration_;
  std::vector<PIRP> irps_;
};

TEST_F(UsbBusTest, InTransferEndsAtAShortOrEmptyPacketOrWhenFull) {
  struct Case {
    std::vector<size_t> packets;
    ULONG capacity;
    ULONG expected;  // bytes when it ended; 0 with `ends` false
    bool ends;
  };
  const Case cases[] = {
      {{64, 10}, 256, 74, true}, {{64, 64, 0}, 256, 128, true}, {{64, 64}, 128, 128, true}, {{64, 64}, 256, 0, false}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(c.capacity);
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof urb, UsbFunction::PipeHandleOf(kBulkIn), buffer.data(),
                                           c.capacity, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    Completion completion;
    EXPECT_EQ(Send(&urb, &completion), STATUS_PENDING);
    for (size_t bytes : c.packets) function_->SendIn(kBulkIn, std::vector<std::uint8_t>(bytes, 7));
    Settle();
    EXPECT_EQ(completion.done, c.ends) << c.capacity;
    if (c.ends) {
      EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, c.expected);
    }
    // What is left waiting goes with an abort, which completes it before returning.
    URB abort{};
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbPipeRequest.PipeHandle = UsbFunction::PipeHandleOf(kBulkIn);
    EXPECT_EQ(Send(&abort), STATUS_SUCCESS);
    EXPECT_TRUE(completion.done);
    if (!c.ends) {
      EXPECT_EQ(completion.status, STATUS_CANCELLED);
    }
  }
}

TEST_F(UsbBusTest, IsochronousPacketsAreFilledMicroframeByMicroframeAndLateOnesAreNotAccessed) {
  constexpr ULONG kPackets = 16;
  std::vector<std::uint8_t> buffer(kPackets * 16, 0xEE);
  std::vector<std::uint8_t> urbBytes = IsochronousInUrb(buffer, kPackets, 16);
  auto* urb = reinterpret_cast<PURB>(urbBytes.data());
  auto& transfer = urb->UrbIsochronousTransfer;
  kernel_.Advance(3);
  // Started a frame ago: its first eight microframes are gone.
  transfer.StartFrame = UsbBus::Instance().Clock().FrameNumber() - 1;
  Completion completion;
  ASSERT_EQ(Send(urb, &completion), STATUS_PENDING);
  for (ULONG i = 0; i < 8; ++i) EXPECT_EQ(transfer.IsoPacket[i].Status, USBD_STATUS_ISO_NOT_ACCESSED_LATE) << i;
  kernel_.Advance(1);
  Settle();
  EXPECT_TRUE(completion.done);
  for (ULONG i = 8; i < kPackets; ++i) {
    EXPECT_EQ(transfer.IsoPacket[i].Status, USBD_STATUS_SUCCESS) << i;
    EXPECT_EQ(transfer.IsoPacket[i].Length, 4u) << i;
    EXPECT_EQ(buffer[i * 16 + 4], 0xEE) << "a packet is written no further than its length";
  }
  EXPECT_EQ(transfer.ErrorCount, 8u);
}

// A driver may read a packet the moment its first bytes change: nothing of a
// packet is in the buffer before the device has made all of it.
TEST_F(UsbBusTest, AnIsochronousInPacketReachesTheBufferOnlyWhole) {
  constexpr ULONG kPackets = 16;
  constexpr ULONG kPacketBytes = 16;
  device_.size = kPacketBytes;
  std::vector<std::uint8_t> buffer(kPackets * kPacketBytes, 0xEE);
  std::vector<std::uint8_t> urbBytes = IsochronousInUrb(buffer, kPackets, kPacketBytes);
  auto* urb = reinterpret_cast<PURB>(urbBytes.data());
  auto& transfer = urb->UrbIsochronousTransfer;
  UsbBus::Instance().Clock().SetFrame(100);
  transfer.StartFrame = 101;
  device_.watched = buffer.data();
  device_.firstWatched = UsbBus::Instance().Clock().Widen(transfer.StartFrame) * 8;
  device_.watchedPacketBytes = kPacketBytes;
  Completion completion;
  ASSERT_EQ(Send(urb, &completion), STATUS_PENDING);
  kernel_.Advance(4);
  Settle();
  ASSERT_TRUE(completion.done);
  EXPECT_EQ(device_.seenBeforeMade, 0);
  for (ULONG i = 0; i < kPackets * kPacketBytes; ++i) {
    EXPECT_EQ(buffer[i], std::uint8_t(device_.firstWatched + i / kPacketBytes)) << i;
  }
}

TEST_F(UsbBusTest, StartFramesTooFarAheadAreRefusedAndFrameNumbersWrap) {
  FrameClock& clock = UsbBus::Instance().Clock();
  clock.SetFrame((std::uint64_t{1} << 32) - 2);
  EXPECT_EQ(clock.FrameNumber(), 0xFFFFFFFEu);
  EXPECT_EQ(clock.Widen(3), (std::uint64_t{1} << 32) + 3);
  EXPECT_EQ(clock.Widen(0xFFFFFFF0u), (std::uint64_t{1} << 32) - 16);
  kernel_.Advance(4);
  EXPECT_EQ(clock.FrameNumber(), 2u);

  std::vector<std::uint8_t> urbBytes(GET_ISO_URB_SIZE(1));
  auto* urb = reinterpret_cast<PURB>(urbBytes.data());
  std::uint8_t packet[16];
  urb->UrbIsochronousTransfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  urb->UrbIsochronousTransfer.PipeHandle = UsbFunction::PipeHandleOf(kIsoIn);
  urb->UrbIsochronousTransfer.TransferBuffer = packet;
  urb->UrbIsochronousTransfer.NumberOfPackets = 1;
  urb->UrbIsochronousTransfer.IsoPacket[0] = {0, 16, 0};
  urb->UrbIsochronousTransfer.StartFrame = clock.FrameNumber() + 2000;
  Completion completion;
  Send(urb, &completion);
  Settle();
  EXPECT_EQ(completion.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
}

TEST_F(UsbBusTest, RemovalFailsWaitingAndNewRequests) {
  std::vector<std::uint8_t> buffer(64);
  URB waiting{};
  UsbBuildInterruptOrBulkTransferRequest(&waiting, sizeof waiting, UsbFunction::PipeHandleOf(kBulkIn), buffer.data(),
                                         64, USBD_TRANSFER_DIRECTION_IN);
  Completion first;
  Send(&waiting, &first);
  function_->Remove();
  EXPECT_TRUE(first.done);
  EXPECT_EQ(first.status, STATUS_DEVICE_NOT_CONNECTED);
  URB late = waiting;
  Completion second;
  Send(&late, &second);
  Settle();
  EXPECT_EQ(second.status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(late.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
}

TEST_F(UsbBusTest, AnAnswerToAnOutTransferIsCompletedOnTheSendingThreadWhenBelowDispatchLevel) {
  struct WriterCase {
    KIRQL irql;
    bool answeredHere;
  };
  for (const WriterCase writer : {WriterCase{PASSIVE_LEVEL, true}, WriterCase{DISPATCH_LEVEL, false}}) {
    std::vector<std::uint8_t> answer(64);
    URB read{};
    UsbBuildInterruptOrBulkTransferRequest(&read, sizeof read, UsbFunction::PipeHandleOf(kBulkIn), answer.data(), 64,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    Completion answered;
    ASSERT_EQ(Send(&read, &answered), STATUS_PENDING);
    std::vector<std::uint8_t> command = {1, 2, 3};
    URB write{};
    UsbBuildInterruptOrBulkTransferRequest(&write, sizeof write, UsbFunction::PipeHandleOf(kBulkOut), command.data(), 3,
                                           0);
    Completion written;
    KIRQL old;
    KeRaiseIrql(writer.irql, &old);
    Send(&write, &written);
    KeLowerIrql(old);
    if (writer.answeredHere) {
      // Done before the write returned: the transfer first, then its answer.
      ASSERT_TRUE(written.done && answered.done);
      EXPECT_EQ(answered.thread, std::this_thread::get_id());
      EXPECT_EQ(written.thread, std::this_thread::get_id());
      EXPECT_LT(written.order, answered.order);
    } else {
      Settle();
      ASSERT_TRUE(answered.done);
      EXPECT_NE(answered.thread, std::this_thread::get_id())
          << "a writer at dispatch level leaves it to the interrupt thread";
    }
    EXPECT_EQ(answered.irql, DISPATCH_LEVEL) << int(writer.irql);
    EXPECT_EQ(answered.status, STATUS_SUCCESS);
    EXPECT_EQ(read.UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
  }
}

TEST_F(UsbBusTest, HeldOutTransfersEndOneByOneInOrderAsTheDeviceTakesThem) {
  device_.hold = true;
  std::vector<std::uint8_t> bytes = {1, 2, 3};
  std::vector<URB> writes(3);
  std::vector<Completion> written(3);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    UsbBuildInterruptOrBulkTransferRequest(&writes[i], sizeof writes[i], UsbFunction::PipeHandleOf(kBulkOut),
                                           &bytes[i], 1, 0);
    ASSERT_EQ(Send(&writes[i], &written[i]), STATUS_PENDING);
  }
  Settle();
  ASSERT_EQ(device_.held.size(), 1u) << "later transfers wait behind the held one";
  EXPECT_FALSE(written[0].done);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    function_->CompleteOut(kBulkOut, USBD_STATUS_SUCCESS);
    Settle();
    EXPECT_TRUE(written[i].done) << i;
    EXPECT_EQ(written[i].status, STATUS_SUCCESS) << i;
    if (i + 1 < writes.size()) {
      EXPECT_FALSE(written[i + 1].done) << i;
    }
  }
  ASSERT_EQ(device_.held.size(), 3u);
  for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(device_.held[i], std::vector<std::uint8_t>{bytes[i]});
  EXPECT_LT(written[0].order, written[1].order);
  EXPECT_LT(written[1].order, written[2].order);
}

TEST_F(UsbBusTest, AbortAndRemovalEndHeldAndWaitingOutTransfers) {
  struct Case {
    bool remove;
    NTSTATUS status;
  };
  for (const Case ending : {Case{false, STATUS_CANCELLED}, Case{true, STATUS_DEVICE_NOT_CONNECTED}}) {
    device_.hold = true;
    device_.held.clear();
    std::uint8_t byte = 7;
    URB first{};
    UsbBuildInterruptOrBulkTransferRequest(&first, sizeof first, UsbFunction::PipeHandleOf(kBulkOut), &byte, 1, 0);
    URB second = first;
    Completion held, waiting;
    Send(&first, &held);
    Send(&second, &waiting);
    if (ending.remove) {
      function_->Remove();
    } else {
      URB abort{};
      abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
      abort.UrbPipeRequest.PipeHandle = UsbFunction::PipeHandleOf(kBulkOut);
      ASSERT_EQ(Send(&abort), STATUS_SUCCESS);
    }
    EXPECT_EQ(held.status, ending.status) << ending.remove;
    EXPECT_EQ(waiting.status, ending.status) << ending.remove;
    // The device's later word on the cancelled transfer completes nothing twice.
    const int seen = completionsSeen;
    function_->CompleteOut(kBulkOut, USBD_STATUS_SUCCESS);
    Settle();
    EXPECT_EQ(completionsSeen, seen) << ending.remove;
    EXPECT_EQ(device_.held.size(), 1u) << "the waiting transfer never reached the device";
  }
}

TEST_F(UsbBusTest, BusInterfaceVersion3TellsTheFrameNumber) {
  USB_BUS_INTERFACE_USBDI_V3 busInterface{};
  PIRP irp = IoAllocateIrp(1, FALSE);
  irps_.push_back(irp);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  auto* next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
  next->Parameters.QueryInterface.Size = sizeof busInterface;
  next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_3;
  next->Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(&busInterface);
  ASSERT_EQ(IoCallDriver(&physical_, irp), STATUS_SUCCESS);
  UsbBus::Instance().Clock().SetFrame(77);
  ULONG frame = 0;
  ASSERT_EQ(busInterface.QueryBusTime(busInterface.BusContext, &frame), STATUS_SUCCESS);
  EXPECT_EQ(frame, 77u);
}

NTSTATUS TellThread(PDEVICE_OBJECT, PIRP, PVOID context) {
  static_cast<std::promise<std::thread::id>*>(context)->set_value(std::this_thread::get_id());
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The kernel's interrupt thread may sit on a processor that takes a
// millisecond or more to wake; a request's completion, an interface's period
// signal among them, does not wait for it.
TEST(UsbBusOnTheRealClock, ARequestEndedByAMicroframeCompletesOnItsFrameThreadWhileTheInterruptThreadIsHeld) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: one frame thread, and the interrupt thread delivers";
  kernel::KernelRuntime runtime;
  DEVICE_OBJECT physical{};
  LoopDevice device;
  std::shared_ptr<UsbFunction> function = UsbBus::Instance().AttachFunction(device, &physical);
  const std::vector<std::uint8_t> configuration = Configuration();
  std::vector<PIRP> irps(2);
  Completion configured;
  EXPECT_EQ(SelectConfiguration(&physical, configuration, Completed, &configured, &irps[0]), STATUS_SUCCESS);

  std::promise<void> release;
  runtime.QueueInterrupt([held = release.get_future().share()] { held.wait(); });
  constexpr ULONG kPackets = 8;
  std::vector<std::uint8_t> buffer(kPackets * 16);
  std::vector<std::uint8_t> urbBytes = IsochronousInUrb(buffer, kPackets, 16);
  auto& transfer = reinterpret_cast<PURB>(urbBytes.data())->UrbIsochronousTransfer;
  // Far enough ahead that a busy machine's delay in submitting costs no packet.
  transfer.StartFrame = UsbBus::Instance().Clock().FrameNumber() + 50;
  const std::uint64_t lastMicroframe = UsbBus::Instance().Clock().Widen(transfer.StartFrame) * 8 + kPackets - 1;
  std::promise<std::thread::id> completed;
  auto completedOn = completed.get_future();
  const NTSTATUS submitted =
      testing::SubmitUrb(&physical, reinterpret_cast<PURB>(urbBytes.data()), TellThread, &completed, &irps[1]);
  const bool inTime = completedOn.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Let go before judging, so that a failure still ends the test.
  release.set_value();
  EXPECT_EQ(submitted, STATUS_PENDING);
  EXPECT_TRUE(inTime) << "the completion waited for the interrupt thread";
  runtime.WaitUntilIdle();
  if (inTime) {
    EXPECT_NE(completedOn.get(), std::this_thread::get_id());
  }
  EXPECT_EQ(transfer.ErrorCount, 0u);
  EXPECT_EQ(buffer[(kPackets - 1) * 16], std::uint8_t(lastMicroframe));

  for (PIRP irp : irps) IoFreeIrp(irp);
  UsbBus::Instance().DetachFunction(&physical);
}

}  // namespace
}  // namespace platform::usb
