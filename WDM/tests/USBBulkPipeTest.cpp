// The bulk pipes over a lower device that keeps every transfer until the test
// ends it: how many writes are in flight at once, and pipes aborted before
// they ever started.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "WDM/USBInputBulkPipe.h"
#include "WDM/USBOutputBulkPipe.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

using platform::kernel::testing::TestKernel;

// HoldingDevice looks only at the URB's function and transfer buffer and never at its pipe handle,
// so this value needs no real pipe behind it.
const auto kPipe = reinterpret_cast<USBD_PIPE_HANDLE>(0x5B002);

// A lower device that holds bulk transfers until Complete; an abort ends the
// held ones, cancelled, before it returns.
class HoldingDevice {
 public:
  // Dispatch is static and finds its object through DeviceExtension, so the object must stay at
  // the address it was built at.
  HoldingDevice() {
    driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
    device_.DriverObject = &driver_;
    device_.DeviceExtension = this;
  }
  PDEVICE_OBJECT Device() { return &device_; }
  std::size_t Held() const { return held_.size(); }
  int Aborts() const { return aborts_; }
  // Ends the oldest held transfer with `status`; returns its buffer.
  PVOID Complete(NTSTATUS status = STATUS_SUCCESS) {
    // Needs at least one held transfer, since front() on an empty vector is undefined. The entry
    // leaves held_ before it is finished, because the completion routine runs inside Finish and
    // may send another transfer, which Dispatch appends to held_.
    PIRP irp = held_.front();
    held_.erase(held_.begin());
    // Read before Finish: once completed, the IRP belongs to its sender again, which may reuse or
    // free it.
    PVOID buffer = URB_FROM_IRP_LOCATION(IoGetCurrentIrpStackLocation(irp))->UrbBulkOrInterruptTransfer.TransferBuffer;
    Finish(irp, status);
    return buffer;
  }

 private:
  // Completion routines run here at DISPATCH_LEVEL, as they may under a real USB stack, so a
  // routine that needs a lower level would show up in these tests.
  static void Finish(PIRP irp, NTSTATUS status) {
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(irql);
  }
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* self = static_cast<HoldingDevice*>(device->DeviceExtension);
    PURB urb = URB_FROM_IRP_LOCATION(IoGetCurrentIrpStackLocation(irp));
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
      // The IRP must be marked before it is stored and before STATUS_PENDING is returned, since
      // whoever ends it later relies on the mark.
      IoMarkIrpPending(irp);
      self->held_.push_back(irp);
      return STATUS_PENDING;
    }
    // Cancels oldest first until nothing is held, then falls through to complete the abort request
    // itself. A transfer sent from a completion routine meanwhile is cancelled too, and a pipe
    // that resent on every cancellation would keep this loop going for ever.
    if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
      ++self->aborts_;
      while (!self->held_.empty()) self->Complete(STATUS_CANCELLED);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }

  DRIVER_OBJECT driver_{};
  DEVICE_OBJECT device_{};
  std::vector<PIRP> held_;
  int aborts_ = 0;
};

class USBBulkPipeTest : public ::testing::Test {
 protected:
  TestKernel kernel_;
  HoldingDevice lower_;
};

TEST_F(USBBulkPipeTest, FourWritesAreInFlightAtOnceAndACompletedOneIsFreeAgain) {
  USBOutputBulkPipe* pipe = USBOutputBulkPipe::Create(lower_.Device(), 512);
  ASSERT_NE(pipe, nullptr);
  ASSERT_TRUE(pipe->Start(kPipe));
  std::set<USBOutputBulkPipe::Request*> taken;
  for (int i = 0; i < USBOutputBulkPipe::kRequestCount; ++i) {
    USBOutputBulkPipe::Request* request = pipe->TakeFreeRequest();
    ASSERT_NE(request, nullptr) << i;
    // The set drops duplicates, so a size of 4 below proves that four different requests were
    // handed out.
    taken.insert(request);
    EXPECT_TRUE(pipe->Write(request, 4)) << i;
  }
  EXPECT_EQ(taken.size(), 4u);
  EXPECT_EQ(lower_.Held(), 4u);
  EXPECT_EQ(pipe->TakeFreeRequest(), nullptr) << "a fifth write waits for one of the four";

  // Ends the oldest write, the first one taken. The other three are still held, so only this
  // request can be free.
  PVOID finished = lower_.Complete();
  USBOutputBulkPipe::Request* again = pipe->TakeFreeRequest();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->buffer, finished) << "the completed write is the one handed out again";
  EXPECT_FALSE(pipe->Write(again, 513)) << "longer than the buffer";
  // The request is now taken but never written, so the abort below has to return without waiting
  // for it.
  EXPECT_EQ(pipe->TakeFreeRequest(), again) << "a refused write goes back to the free list";

  pipe->Abort();
  EXPECT_EQ(lower_.Held(), 0u) << "the abort returns once the three left have ended";
  EXPECT_EQ(pipe->TakeFreeRequest(), nullptr) << "a stopped pipe hands out nothing";
  pipe->Release();
}

// Both pipes are aborted before they have a handle, then started, to show that the early abort
// leaves no lasting stopped state.
TEST_F(USBBulkPipeTest, PipesAbortedBeforeTheyStartSendNothingAndStartLater) {
  struct Counts {
    int data = 0;
    int stopped = 0;
  } counts;
  // The lambdas capture nothing, so they convert to plain function pointers; the counters reach
  // them as the owner pointer and must outlive the input pipe.
  auto onData = [](PVOID owner, const UCHAR*, ULONG) { ++static_cast<Counts*>(owner)->data; };
  auto onStopped = [](PVOID owner) { ++static_cast<Counts*>(owner)->stopped; };
  USBInputBulkPipe* input = USBInputBulkPipe::Create(onData, onStopped, &counts, lower_.Device(), 512);
  USBOutputBulkPipe* output = USBOutputBulkPipe::Create(lower_.Device(), 512);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);

  input->Abort();
  output->Abort();
  EXPECT_EQ(lower_.Aborts(), 0) << "no pipe yet, nothing to abort on the bus";
  EXPECT_EQ(output->TakeFreeRequest(), nullptr);
  EXPECT_FALSE(input->IsRunning());

  // Starting the input pipe sends all its reads at once, while the output pipe sends nothing until
  // Write, hence the single extra transfer further down.
  ASSERT_TRUE(input->Start(kPipe));
  EXPECT_EQ(lower_.Held(), std::size_t(USBInputBulkPipe::kRequestCount));
  ASSERT_TRUE(output->Start(kPipe));
  USBOutputBulkPipe::Request* request = output->TakeFreeRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(output->Write(request, 8));
  EXPECT_EQ(lower_.Held(), std::size_t(USBInputBulkPipe::kRequestCount) + 1);

  // The lower device does not tell pipes apart: this first abort also cancels the output pipe's
  // write, so the second one finds nothing held.
  input->Abort();
  output->Abort();
  EXPECT_EQ(lower_.Held(), 0u);
  EXPECT_EQ(counts.data, 0) << "cancelled reads carry nothing";
  EXPECT_EQ(counts.stopped, 0) << "an abort is not a failing pipe";
  input->Release();
  output->Release();
}

}  // namespace
