// The faults the kernel host's "usb-fault" command puts into an interface,
// as the host sees them on the USB bus stand-in, on the test clock: a
// stalled or garbled command reply and an audio input request that fails as
// a whole, each for as many times as asked and no more.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hardware/usb/UsbDescriptors.h"
#include "hardware/usb/UsbInterface.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/usb/UsbBus.h"
#include "platform/usb/testing/SubmitUrb.h"

namespace {

using hardware::usb::UsbFault;
using platform::kernel::testing::TestKernel;
using platform::usb::UsbBus;
using platform::usb::UsbFunction;

constexpr std::uint8_t kReadUID = 1;
constexpr std::size_t kHeaderBytes = 4;
// Eight microframes make one USB frame, so a request of this size covers exactly one.
constexpr ULONG kAudioPackets = 8;

struct Completion {
  PURB urb = nullptr;
  bool done = false;
  USBD_STATUS status = USBD_STATUS_PENDING;
};

// Copies the status out of the URB while it is still at hand. The returned status stops the I/O
// manager from finishing the IRP, which leaves it to the fixture to free.
NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID context) {
  auto* completion = static_cast<Completion*>(context);
  completion->done = true;
  if (completion->urb) completion->status = completion->urb->UrbHeader.Status;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

class UsbInterfaceFault : public ::testing::Test {
 protected:
  void SetUp() override {
    function_ = UsbBus::Instance().AttachFunction(device_, &physical_);
    // Kept in a member because the URB only points at these bytes.
    configuration_ = hardware::usb::ConfigurationDescriptor(device_.Model());
    URB urb{};
    urb.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb.UrbSelectConfiguration.ConfigurationDescriptor =
        reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration_.data());
    ASSERT_EQ(Send(&urb), STATUS_SUCCESS);
    // SelectStreamingInput needs this handle later to choose an alternate.
    configurationHandle_ = urb.UrbSelectConfiguration.ConfigurationHandle;
  }
  void TearDown() override {
    // The function leaves the bus before the IRPs are freed, so that the bus isn't left working
    // with freed requests.
    UsbBus::Instance().DetachFunction(&physical_);
    for (PIRP irp : irps_) IoFreeIrp(irp);
    // The bus is one shared instance, so its frame number would otherwise carry over into the next
    // test.
    UsbBus::Instance().Clock().SetFrame(0);
  }

  NTSTATUS Send(PURB urb, Completion* completion = nullptr) {
    // Serves requests whose return status is all the caller wants. It is static so that it
    // outlives the call, and its urb stays null so that Completed doesn't touch a URB that may be
    // gone.
    static Completion ignored;
    if (completion) completion->urb = urb;
    return platform::usb::testing::SubmitUrb(&physical_, urb, Completed, completion ? completion : &ignored,
                                             &irps_.emplace_back());
  }

  struct Reply {
    USBD_STATUS status;
    std::vector<std::uint8_t> bytes;
  };
  // Sends the identifier command and reads what comes back on the command IN endpoint.
  Reply ReadUID() {
    std::vector<std::uint8_t> buffer(4096);
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof urb, UsbFunction::PipeHandleOf(hardware::usb::kCommandIn),
                                           buffer.data(), static_cast<ULONG>(buffer.size()),
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    Completion completion;
    // The read has to be waiting before the command goes out, because the interface sends its
    // reply, or fails the read, from inside TransferOut.
    EXPECT_EQ(Send(&urb, &completion), STATUS_PENDING);
    // A fresh token for each command, the command number, then the length 4 in two bytes, low byte
    // first.
    const std::uint8_t command[kHeaderBytes] = {++token_, kReadUID, kHeaderBytes, 0};
    // Handed to the device directly, not through a URB. It succeeds for faulted replies too, as
    // the fault shows only on the IN side.
    EXPECT_EQ(device_.TransferOut(hardware::usb::kCommandOut, command, sizeof command), USBD_STATUS_SUCCESS);
    kernel_.Runtime().WaitUntilIdle();
    EXPECT_TRUE(completion.done);
    // Cut to the bytes that arrived. A failed read gives an empty reply, which EndsWithItsHeader
    // then rejects.
    buffer.resize(USBD_SUCCESS(completion.status) ? urb.UrbBulkOrInterruptTransfer.TransferBufferLength : 0);
    return {completion.status, buffer};
  }

  // One audio input request of kAudioPackets microframes from the next frame on; how it ended.
  USBD_STATUS ReadAudioInput() {
    // The same formula as the endpoint's packet size in the configuration descriptor: 2400 bytes
    // for 32 channels, so 19200 for the whole request.
    const ULONG packetBytes = 3 * device_.Model().channels * 25;
    std::vector<std::uint8_t> buffer(kAudioPackets * packetBytes);
    // An isochronous URB ends in an array of packet entries, so its size depends on their number
    // and it has to live in a byte buffer.
    std::vector<std::uint8_t> urbBytes(GET_ISO_URB_SIZE(kAudioPackets));
    auto& transfer = reinterpret_cast<PURB>(urbBytes.data())->UrbIsochronousTransfer;
    transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    transfer.PipeHandle = UsbFunction::PipeHandleOf(hardware::usb::kAudioIn);
    transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    transfer.TransferBuffer = buffer.data();
    transfer.NumberOfPackets = kAudioPackets;
    // Starting one frame ahead keeps the request pending when it is sent; the Advance below then
    // moves the clock past that frame.
    transfer.StartFrame = UsbBus::Instance().Clock().FrameNumber() + 1;
    // Offsets step by one packet: 0, 2400, and so on up to 16800 for the eighth.
    for (ULONG i = 0; i < kAudioPackets; ++i) transfer.IsoPacket[i] = {i * packetBytes, packetBytes, 0x103};
    Completion completion;
    EXPECT_EQ(Send(reinterpret_cast<PURB>(urbBytes.data()), &completion), STATUS_PENDING);
    kernel_.Advance(2);
    kernel_.Runtime().WaitUntilIdle();
    EXPECT_TRUE(completion.done);
    return completion.status;
  }

  void SelectStreamingInput() {
    // Leaves room behind the URB for an interface record with one pipe, which is what alternate 1
    // has.
    std::vector<std::uint8_t> urbBytes(sizeof(URB) + GET_USBD_INTERFACE_SIZE(1));
    auto& select = reinterpret_cast<PURB>(urbBytes.data())->UrbSelectInterface;
    select.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    select.ConfigurationHandle = configurationHandle_;
    select.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(1));
    select.Interface.InterfaceNumber = hardware::usb::kStreamingInputInterface;
    select.Interface.AlternateSetting = 1;
    ASSERT_EQ(Send(reinterpret_cast<PURB>(urbBytes.data())), STATUS_SUCCESS);
  }

  // Declared first, so it is built before the device and the function and destroyed after them.
  TestKernel kernel_;
  DEVICE_OBJECT physical_{};
  hardware::usb::UsbInterface device_{"ABCDEF0123456789", hardware::usb::UsbModel{}};
  std::shared_ptr<UsbFunction> function_;
  std::vector<std::uint8_t> configuration_;
  USBD_CONFIGURATION_HANDLE configurationHandle_ = nullptr;
  std::vector<PIRP> irps_;
  std::uint8_t token_ = 0;
};

// Compares the first four bytes with the last four. The minimum of 8 keeps the two from
// overlapping; a bare 4-byte header would otherwise match itself.
bool EndsWithItsHeader(const std::vector<std::uint8_t>& reply) {
  return reply.size() >= 2 * kHeaderBytes &&
         std::equal(reply.begin(), reply.begin() + kHeaderBytes, reply.end() - kHeaderBytes);
}

TEST_F(UsbInterfaceFault, CommandRepliesStallOrComeGarbledAsOftenAsAskedAndThenWhole) {
  struct Case {
    UsbFault::Kind kind;
    USBD_STATUS status;  // of each faulted reply
    bool whole;          // whether a faulted reply still ends with its header
  };
  // Neither fault leaves a whole reply, but for different reasons: the stalled read returns no
  // bytes, while the garbled one succeeds with a wrong last byte.
  const Case cases[] = {{UsbFault::Kind::kStall, USBD_STATUS_STALL_PID, false},
                        {UsbFault::Kind::kBadEpilogue, USBD_STATUS_SUCCESS, false}};
  for (const Case& c : cases) {
    // A whole reply first shows that the case before left no fault in the queue.
    const Reply before = ReadUID();
    ASSERT_EQ(USBD_STATUS_SUCCESS, before.status);
    ASSERT_TRUE(EndsWithItsHeader(before.bytes));
    device_.Inject(UsbFault{c.kind, 2});
    for (int i = 0; i < 2; ++i) {
      const Reply faulted = ReadUID();
      EXPECT_EQ(c.status, faulted.status) << static_cast<int>(c.kind) << " reply " << i;
      EXPECT_EQ(c.whole, EndsWithItsHeader(faulted.bytes)) << static_cast<int>(c.kind) << " reply " << i;
    }
    // The third reply proves that the count of 2 was used up and not exceeded.
    const Reply after = ReadUID();
    EXPECT_EQ(USBD_STATUS_SUCCESS, after.status) << static_cast<int>(c.kind);
    EXPECT_TRUE(EndsWithItsHeader(after.bytes)) << static_cast<int>(c.kind);
  }
}

TEST_F(UsbInterfaceFault, AudioInputRequestsFailAsAWholeAsOftenAsAskedAndThenCarryInput) {
  // Without this the input interface stays at alternate 0, which has no isochronous endpoint to
  // read from.
  SelectStreamingInput();
  // No audio is attached, so the packets come back empty but successful; the test compares only
  // the request's status.
  ASSERT_EQ(USBD_STATUS_SUCCESS, ReadAudioInput());
  // Goes through FailAudioRequests to the bus function, so the whole request ends with the overrun
  // status, not just single packets in it.
  device_.Inject(UsbFault{UsbFault::Kind::kAudioRequest, 2});
  EXPECT_EQ(USBD_STATUS_DATA_OVERRUN, ReadAudioInput());
  EXPECT_EQ(USBD_STATUS_DATA_OVERRUN, ReadAudioInput());
  EXPECT_EQ(USBD_STATUS_SUCCESS, ReadAudioInput());
}

}  // namespace
