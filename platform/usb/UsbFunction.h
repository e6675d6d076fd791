#pragma once
// One plugged device as the USB bus stand-in sees it: its configuration and
// the endpoints of the alternate settings chosen, the requests waiting on each
// IN endpoint, and the isochronous requests the frame timer fills microframe
// by microframe. Completions run at dispatch level, in order, on the kernel's
// interrupt thread, or, for what the device answers to an OUT transfer while
// it takes it, on the thread that sent that transfer once the device is done;
// aborts and removal complete theirs before they return. A device may hold an
// OUT transfer (it answers it pending) until it takes the bytes; later
// transfers to that endpoint wait behind it, in order, as they would behind
// a device that keeps refusing the data.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel/Dispatcher.h"
#include "platform/base/PriorityInheritingMutex.h"
#include "platform/usb/CompletionQueue.h"
#include "platform/usb/FrameClock.h"
#include "platform/usb/FrameThreads.h"
#include "platform/usb/UsbDevice.h"

namespace platform::usb {

class UsbFunction {
 public:
  UsbFunction(UsbDevice& device, FrameClock& clock);
  ~UsbFunction();  // stops the frame timer or threads
  UsbFunction(const UsbFunction&) = delete;
  UsbFunction& operator=(const UsbFunction&) = delete;

  // Device side: one IN packet (at most the endpoint's packet size) for the
  // endpoint's next transfer; a transfer ends at a short or empty packet or when full.
  void SendIn(UCHAR endpoint, std::vector<std::uint8_t> packet);
  // The endpoint's next transfer fails with `status` (a stall, a CRC error).
  void FailIn(UCHAR endpoint, USBD_STATUS status);
  // The endpoint's next `count` isochronous requests to end fail with `status` as a whole.
  void FailIsochronous(UCHAR endpoint, USBD_STATUS status, int count);
  // The device took the OUT transfer it held on `endpoint`; it ends with `status`.
  void CompleteOut(UCHAR endpoint, USBD_STATUS status);
  // The device is gone: every waiting request fails now and every new one at once.
  void Remove();

  // Bus side: the URB of an internal device control.
  NTSTATUS Submit(PIRP irp, PURB urb);
  // Fills and drains the isochronous microframes that have passed; the frame
  // timer's work. The microframe of the earliest packet still to go; none
  // when no isochronous request is pending.
  std::optional<std::uint64_t> ServiceIsochronous();

  // The pipe handle the bus gives an endpoint.
  static USBD_PIPE_HANDLE PipeHandleOf(UCHAR endpoint);

 private:
  struct Endpoint {
    UCHAR interfaceNumber;
    UCHAR alternate;
    USB_ENDPOINT_DESCRIPTOR descriptor;
  };
  struct InItem {
    std::vector<std::uint8_t> data;
    USBD_STATUS status;
  };
  struct InQueue {
    std::deque<PIRP> waiting;
    std::deque<InItem> items;
    ULONG filled = 0;  // bytes in the oldest waiting transfer
  };
  struct OutQueue {
    enum class State { kIdle, kOffering, kHeld };
    State state = State::kIdle;
    PIRP current = nullptr;  // offered or held; none once a held one was cancelled
    // The device took the transfer before telling the bus it held it.
    bool takenEarly = false;
    USBD_STATUS takenStatus = USBD_STATUS_SUCCESS;
    std::deque<PIRP> waiting;
  };
  struct Isochronous {
    PIRP irp;
    std::uint64_t firstMicroframe;
    ULONG next;  // the first packet not yet done
    UCHAR endpoint;
  };
  using Completions = std::vector<CompletionQueue::Completion>;

  NTSTATUS SelectConfiguration(PURB urb);
  NTSTATUS SelectInterface(PURB urb);
  NTSTATUS ReadDescriptor(PURB urb);
  NTSTATUS TransferBulk(PIRP irp, PURB urb);
  // Whether an OUT transfer sent from this thread has the device's answers
  // completed here: below dispatch level and outside an interrupt delivery.
  bool TakesAnswersHere() const;
  // Offers OUT transfers to the device, from `irp` on through those waiting
  // behind it, until the device holds one or none is left.
  void OfferOut(PIRP irp, UCHAR address, bool answersHere);
  // The OUT transfer, then its completion and those the device raised while
  // taking it, in order, on this thread; the device's status.
  USBD_STATUS TransferOutTakingAnswers(PIRP irp, PURB urb, UCHAR address);
  // Ends the current OUT transfer of `queue` and makes the next waiting one current.
  PIRP NextOutLocked(OutQueue& queue);
  // Fails the transfers waiting in `queue` and the one the device holds.
  void FailOutLocked(OutQueue& queue, USBD_STATUS status, Completions& done);
  NTSTATUS SubmitIsochronous(PIRP irp, PURB urb);
  NTSTATUS AbortPipe(PURB urb);
  // The endpoint of an open pipe handle in the alternates now chosen.
  const Endpoint* OpenEndpointLocked(USBD_PIPE_HANDLE handle) const;
  void PumpLocked(UCHAR endpoint, Completions& done);
  static void Fail(PIRP irp, USBD_STATUS status, Completions& done);
  // Queues completions for the interrupt thread; while this thread has the
  // device take an OUT transfer, keeps them for it instead.
  void Post(Completions done);
  static void CompleteNow(const Completions& done);
  static void FrameTimerRoutine(KDPC* dpc, PVOID context, PVOID, PVOID);

  UsbDevice& device_;
  FrameClock& clock_;
  // Shared with the interrupt thread's pending deliveries, which may outlive the function.
  std::shared_ptr<CompletionQueue> completions_ = std::make_shared<CompletionQueue>();
  // Both locks are taken by the frame thread and by ordinary threads that
  // submit or abort requests: an ordinary holder must not hold the bus up.
  PriorityInheritingMutex lock_;  // configuration, endpoints and IN queues
  bool removed_ = false;
  bool configured_ = false;
  std::vector<Endpoint> endpoints_;
  std::map<UCHAR, UCHAR> alternates_;  // interface -> alternate chosen
  std::map<UCHAR, InQueue> inQueues_;
  std::map<UCHAR, OutQueue> outQueues_;
  // Separate from lock_: the device is called while it is held and may send IN packets meanwhile.
  PriorityInheritingMutex isochronousLock_;
  std::vector<Isochronous> isochronous_;
  std::vector<std::uint8_t> inPacket_;  // the device's IN packet before it lands, under isochronousLock_
  std::map<UCHAR, std::pair<USBD_STATUS, int>> isochronousFailures_;
  // On the test clock a kernel timer moves the microframes on with the clock;
  // in real time threads of the bus's own do, at the start of each
  // microframe, as a host controller writes each packet in its microframe.
  bool timerServiced_ = false;
  KTIMER frameTimer_{};
  KDPC frameDpc_{};
  std::unique_ptr<FrameThreads> frameThreads_;
  // Whether a frame thread delivers the completions its microframe raised.
  std::atomic<bool> framesDeliver_{false};
};

}  // namespace platform::usb
