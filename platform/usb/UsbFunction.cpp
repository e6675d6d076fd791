/*
 * Carries a driver's URBs to a device model and brings the model's data back as completed IRPs.
 * Submit answers control requests at once; bulk, interrupt and isochronous transfers stay pending
 * until the device, the frame clock, an abort or removal ends them. The endpoint queues belong to
 * lock_ and the isochronous list to isochronousLock_, which is taken first when both are needed.
 * Ended IRPs are gathered in a local list and mostly delivered through completions_, so that
 * completion routines needn't run under these locks.
 */
#include "platform/usb/UsbFunction.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/InterruptDelivery.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/ServiceQueue.h"
#include "platform/usb/PacketLanding.h"

namespace platform::usb {

namespace {

// A pipe handle is this base plus the endpoint address, so 0x81 becomes 0x5B081 and address 0
// still gives a handle that isn't null.
constexpr std::uintptr_t kPipeHandleBase = 0x5B000;
// How far ahead of the current frame an isochronous transfer may start.
constexpr std::uint64_t kMaxStartFramesAhead = 1024;
constexpr LONG kFrameTimerPeriodMs = 1;

NTSTATUS StatusFor(USBD_STATUS status) {
  if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
  if (status == USBD_STATUS_CANCELED) return STATUS_CANCELLED;
  if (status == USBD_STATUS_DEVICE_GONE) return STATUS_DEVICE_NOT_CONNECTED;
  return STATUS_UNSUCCESSFUL;
}

PURB UrbOf(PIRP irp) { return URB_FROM_IRP_LOCATION(IoGetCurrentIrpStackLocation(irp)); }

bool IsIn(UCHAR endpoint) { return (endpoint & USB_ENDPOINT_DIRECTION_IN) != 0; }

// The function whose device is taking an OUT transfer on this thread, and the
// completions it raised meanwhile.
thread_local UsbFunction* taking = nullptr;
thread_local std::vector<CompletionQueue::Completion> raised;

}  // namespace

UsbFunction::UsbFunction(UsbDevice& device, FrameClock& clock) : device_(device), clock_(clock) {
  timerServiced_ = kernel::KernelRuntime::Current().GetClock().IsManual();
  if (!timerServiced_) {
    frameThreads_ = std::make_unique<FrameThreads>(clock_, [this] { return ServiceIsochronous(); });
    // A lone frame thread leaves them to the interrupt thread: a period's
    // engine may wait in its completion for input only that thread brings in.
    framesDeliver_ = frameThreads_->Count() > 1;
    return;
  }
  KeInitializeTimerEx(&frameTimer_, NotificationTimer);
  KeInitializeDpc(&frameDpc_, FrameTimerRoutine, this);
  LARGE_INTEGER due;
  due.QuadPart = -kFrameTimerPeriodMs * kernel::kTicksPerMillisecond;
  KeSetTimerEx(&frameTimer_, due, kFrameTimerPeriodMs, &frameDpc_);
}

UsbFunction::~UsbFunction() {
  if (timerServiced_) {
    // The DPC holds a bare pointer to this object: the timer goes first so it can queue no more,
    // then a queued DPC is withdrawn, and the flush waits for one already running.
    KeCancelTimer(&frameTimer_);
    KeRemoveQueueDpc(&frameDpc_);
    KeFlushQueuedDpcs();
  } else {
    frameThreads_.reset();
  }
  Remove();
}

USBD_PIPE_HANDLE UsbFunction::PipeHandleOf(UCHAR endpoint) {
  return reinterpret_cast<USBD_PIPE_HANDLE>(kPipeHandleBase + endpoint);
}

void UsbFunction::FrameTimerRoutine(KDPC*, PVOID context, PVOID, PVOID) {
  static_cast<UsbFunction*>(context)->ServiceIsochronous();
}

// Queues the packet behind earlier ones and gives it to a waiting read, or keeps it for the next.
// The endpoint must carry the direction bit, as in 0x81, since TransferBulk keys reads by the full
// address. After removal the packet is dropped.
void UsbFunction::SendIn(UCHAR endpoint, std::vector<std::uint8_t> packet) {
  Completions done;
  {
    std::lock_guard guard(lock_);
    if (removed_) return;
    inQueues_[endpoint].items.push_back({std::move(packet), USBD_STATUS_SUCCESS});
    PumpLocked(endpoint, done);
  }
  Post(std::move(done));
}

void UsbFunction::FailIn(UCHAR endpoint, USBD_STATUS status) {
  Completions done;
  {
    std::lock_guard guard(lock_);
    if (removed_) return;
    // The failure takes its turn among the packets, so data sent before it still reaches the
    // driver first.
    inQueues_[endpoint].items.push_back({{}, status});
    PumpLocked(endpoint, done);
  }
  Post(std::move(done));
}

void UsbFunction::FailIsochronous(UCHAR endpoint, USBD_STATUS status, int count) {
  std::lock_guard guard(isochronousLock_);
  isochronousFailures_[endpoint] = {status, count};
}

// Can be called again: the second call finds the lists empty. An OUT transfer now being offered is
// left to OfferOut, whose NextOutLocked then sees removed_ and offers no more.
void UsbFunction::Remove() {
  Completions done;
  {
    // Both locks are held so that no submission slips in between setting removed_ and emptying the
    // lists. AbortPipe and SubmitIsochronous take them in the same order, which prevents deadlock.
    std::lock_guard isochronousGuard(isochronousLock_);
    std::lock_guard guard(lock_);
    removed_ = true;
    for (auto& [endpoint, queue] : inQueues_) {
      for (PIRP irp : queue.waiting) Fail(irp, USBD_STATUS_DEVICE_GONE, done);
      queue = {};
    }
    for (auto& [endpoint, queue] : outQueues_) FailOutLocked(queue, USBD_STATUS_DEVICE_GONE, done);
    for (const auto& request : isochronous_) Fail(request.irp, USBD_STATUS_DEVICE_GONE, done);
    isochronous_.clear();
  }
  // Completed with both locks released, since a completion routine may submit again and Submit
  // takes them.
  CompleteNow(done);
}

void UsbFunction::Fail(PIRP irp, USBD_STATUS status, Completions& done) {
  UrbOf(irp)->UrbHeader.Status = status;
  done.emplace_back(irp, StatusFor(status));
}

// Only queues, so callers may hold a lock. While this thread is inside TransferOutTakingAnswers
// the completions go to `raised` instead, to follow the OUT transfer that caused them.
void UsbFunction::Post(Completions done) {
  if (done.empty()) return;
  if (taking == this) {
    raised.insert(raised.end(), done.begin(), done.end());
    return;
  }
  completions_->Push(done);
  // The callback holds its own copy of completions_ and not `this`, so it doesn't depend on the
  // function still existing when it runs.
  kernel::KernelRuntime::Current().QueueInterrupt([queue = completions_] { queue->Drain(); });
}

void UsbFunction::CompleteNow(const Completions& done) {
  for (auto [irp, status] : done) CompleteAtDispatchLevel(irp, status);
}

// Bulk and isochronous transfers return straight from the switch, because their IRP may already be
// completed on another thread and must not be touched below. The other requests finish on the
// caller's thread.
NTSTATUS UsbFunction::Submit(PIRP irp, PURB urb) {
  NTSTATUS status;
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return TransferBulk(irp, urb);
    case URB_FUNCTION_ISOCH_TRANSFER:
      return SubmitIsochronous(irp, urb);
    case URB_FUNCTION_SELECT_CONFIGURATION:
      status = SelectConfiguration(urb);
      break;
    case URB_FUNCTION_SELECT_INTERFACE:
      status = SelectInterface(urb);
      break;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      status = ReadDescriptor(urb);
      break;
    case URB_FUNCTION_ABORT_PIPE:
      status = AbortPipe(urb);
      break;
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
      urb->UrbGetCurrentFrameNumber.FrameNumber = clock_.FrameNumber();
      urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
      status = STATUS_SUCCESS;
      break;
    case URB_FUNCTION_VENDOR_DEVICE: {
      bool removed;
      {
        // Read under the lock but used after it: the device may answer a vendor request through
        // SendIn, which takes lock_ itself.
        std::lock_guard guard(lock_);
        removed = removed_;
      }
      const auto& request = urb->UrbControlVendorClassRequest;
      urb->UrbHeader.Status =
          removed ? USBD_STATUS_DEVICE_GONE : device_.VendorRequest(request.Request, request.Value, request.Index);
      status = StatusFor(urb->UrbHeader.Status);
      break;
    }
    default:
      urb->UrbHeader.Status = USBD_STATUS_INVALID_URB_FUNCTION;
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS UsbFunction::SelectConfiguration(PURB urb) {
  const USB_CONFIGURATION_DESCRIPTOR* configuration = urb->UrbSelectConfiguration.ConfigurationDescriptor;
  std::lock_guard guard(lock_);
  if (removed_) {
    urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // A null descriptor leaves the device unconfigured with no endpoints, so no pipe handle matches
  // any longer.
  endpoints_.clear();
  alternates_.clear();
  configured_ = configuration != nullptr;
  if (configured_) {
    // Walk the descriptors the driver read, as far as their lengths hold.
    const auto* bytes = reinterpret_cast<const UCHAR*>(configuration);
    const ULONG total = configuration->wTotalLength;
    const USB_INTERFACE_DESCRIPTOR* current = nullptr;
    // Two bytes must remain to read the header, a zero length would never advance, and the whole
    // descriptor must fit. For 9 + 9 + 7 bytes, `at` goes 0, 9, 18 and the walk ends at 25.
    for (ULONG at = 0; at + 2 <= total && bytes[at] >= 2 && at + bytes[at] <= total; at += bytes[at]) {
      const UCHAR type = bytes[at + 1];
      if (type == USB_INTERFACE_DESCRIPTOR_TYPE && bytes[at] >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
        current = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(bytes + at);
        // emplace leaves an existing entry alone, so an interface with several alternates is
        // entered once, with alternate 0 chosen.
        alternates_.emplace(current->bInterfaceNumber, 0);
      } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && current && bytes[at] >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
        Endpoint endpoint{current->bInterfaceNumber, current->bAlternateSetting, {}};
        // Only the standard 7 bytes are copied; an endpoint descriptor may be longer.
        std::memcpy(&endpoint.descriptor, bytes + at, sizeof endpoint.descriptor);
        endpoints_.push_back(endpoint);
      }
    }
  }
  urb->UrbSelectConfiguration.ConfigurationHandle = configured_ ? this : nullptr;
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

// Fills in the pipes of the requested alternate, asks the device to switch with lock_ released,
// and records the switch only if it agrees. After a refusal alternates_ keeps the old choice, so
// the old pipes stay open.
NTSTATUS UsbFunction::SelectInterface(PURB urb) {
  auto& info = urb->UrbSelectInterface.Interface;
  {
    std::lock_guard guard(lock_);
    if (removed_) {
      urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (!configured_ || urb->UrbSelectInterface.ConfigurationHandle != this ||
        !alternates_.contains(info.InterfaceNumber)) {
      urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
      return STATUS_INVALID_PARAMETER;
    }
    // These point into endpoints_ and are good only while lock_ is held, since SelectConfiguration
    // clears that vector.
    std::vector<const Endpoint*> pipes;
    for (const auto& endpoint : endpoints_) {
      if (endpoint.interfaceNumber == info.InterfaceNumber && endpoint.alternate == info.AlternateSetting) {
        pipes.push_back(&endpoint);
      }
    }
    if (info.Length < GET_USBD_INTERFACE_SIZE(static_cast<ULONG>(pipes.size()))) {
      urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
      return STATUS_INVALID_PARAMETER;
    }
    info.NumberOfPipes = static_cast<ULONG>(pipes.size());
    for (size_t i = 0; i < pipes.size(); ++i) {
      const auto& descriptor = pipes[i]->descriptor;
      auto& pipe = info.Pipes[i];
      pipe.MaximumPacketSize = descriptor.wMaxPacketSize;
      pipe.EndpointAddress = descriptor.bEndpointAddress;
      pipe.Interval = descriptor.bInterval;
      // Higher bits carry isochronous details: 0x05 & 0x03 is 1, UsbdPipeTypeIsochronous.
      pipe.PipeType = static_cast<USBD_PIPE_TYPE>(descriptor.bmAttributes & USB_ENDPOINT_TYPE_MASK);
      pipe.PipeHandle = PipeHandleOf(descriptor.bEndpointAddress);
      pipe.MaximumTransferSize = 0x10000;
    }
  }
  if (!device_.SetAlternate(info.InterfaceNumber, info.AlternateSetting)) {
    urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
    return STATUS_UNSUCCESSFUL;
  }
  std::lock_guard guard(lock_);
  alternates_[info.InterfaceNumber] = info.AlternateSetting;
  info.InterfaceHandle = this;
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

NTSTATUS UsbFunction::ReadDescriptor(PURB urb) {
  auto& request = urb->UrbControlDescriptorRequest;
  {
    std::lock_guard guard(lock_);
    if (removed_) {
      urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
      return STATUS_DEVICE_NOT_CONNECTED;
    }
  }
  std::vector<std::uint8_t> bytes = device_.Descriptor(request.DescriptorType, request.Index);
  if (bytes.empty()) {
    urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
    return STATUS_UNSUCCESSFUL;
  }
  // A short buffer gets the front of the descriptor and still succeeds. A driver can so learn a
  // configuration's size: a 9-byte buffer for 25 bytes returns 9, wTotalLength among them.
  const ULONG length = std::min<ULONG>(request.TransferBufferLength, static_cast<ULONG>(bytes.size()));
  std::memcpy(request.TransferBuffer, bytes.data(), length);
  request.TransferBufferLength = length;
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

// Alternates of an interface may share an endpoint address and thus a handle, so a match counts
// only in the alternate now chosen. The pointer is good only while the caller holds lock_; null
// means the pipe isn't open.
const UsbFunction::Endpoint* UsbFunction::OpenEndpointLocked(USBD_PIPE_HANDLE handle) const {
  for (const auto& endpoint : endpoints_) {
    if (PipeHandleOf(endpoint.descriptor.bEndpointAddress) != handle) continue;
    auto chosen = alternates_.find(endpoint.interfaceNumber);
    if (chosen != alternates_.end() && chosen->second == endpoint.alternate) return &endpoint;
  }
  return nullptr;
}

// Returns STATUS_PENDING on every path, failures included; the real result comes with the
// completion. Reads queue up to meet packets, while writes go to the device one at a time per
// endpoint.
NTSTATUS UsbFunction::TransferBulk(PIRP irp, PURB urb) {
  auto& transfer = urb->UrbBulkOrInterruptTransfer;
  // Marked before the IRP enters a queue, where another thread could complete it at once.
  IoMarkIrpPending(irp);
  Completions done;
  UCHAR address = 0;
  {
    std::lock_guard guard(lock_);
    const Endpoint* endpoint = OpenEndpointLocked(transfer.PipeHandle);
    if (removed_) {
      Fail(irp, USBD_STATUS_DEVICE_GONE, done);
    } else if (!endpoint) {
      Fail(irp, USBD_STATUS_INVALID_PIPE_HANDLE, done);
    } else if (IsIn(endpoint->descriptor.bEndpointAddress)) {
      address = endpoint->descriptor.bEndpointAddress;
      inQueues_[address].waiting.push_back(irp);
      PumpLocked(address, done);
      Post(std::move(done));
      return STATUS_PENDING;
    } else {
      address = endpoint->descriptor.bEndpointAddress;
      OutQueue& queue = outQueues_[address];
      if (queue.state != OutQueue::State::kIdle) {
        queue.waiting.push_back(irp);
        return STATUS_PENDING;
      }
      queue.state = OutQueue::State::kOffering;
      queue.current = irp;
    }
  }
  if (!done.empty()) {
    Post(std::move(done));
    return STATUS_PENDING;
  }
  OfferOut(irp, address, TakesAnswersHere());
  return STATUS_PENDING;
}

// lock_ is free during the device call; kOffering keeps other threads from offering on this
// endpoint. The loop goes on with waiting transfers until none is left or the device holds one.
void UsbFunction::OfferOut(PIRP irp, UCHAR address, bool answersHere) {
  while (irp) {
    PURB urb = UrbOf(irp);
    const auto& transfer = urb->UrbBulkOrInterruptTransfer;
    USBD_STATUS status =
        answersHere ? TransferOutTakingAnswers(irp, urb, address)
                    : device_.TransferOut(address, static_cast<const std::uint8_t*>(transfer.TransferBuffer),
                                          transfer.TransferBufferLength);
    // Taking answers here completed the transfer already unless the device held it.
    bool completed = answersHere && status != USBD_STATUS_PENDING;
    Completions done;
    {
      std::lock_guard guard(lock_);
      OutQueue& queue = outQueues_[address];
      if (status == USBD_STATUS_PENDING) {
        // While the device was deciding, removal may have passed this transfer over, or
        // CompleteOut may have run first on another thread. No later call would end it then, so it
        // is finished here.
        if (removed_) {
          status = USBD_STATUS_DEVICE_GONE;
        } else if (queue.takenEarly) {
          status = queue.takenStatus;
        } else {
          queue.state = OutQueue::State::kHeld;
          return;
        }
      }
      // If the answers were taken here, the IRP and URB may be gone already, so neither is touched
      // again.
      if (!completed) {
        urb->UrbHeader.Status = status;
        done.emplace_back(irp, StatusFor(status));
      }
      irp = NextOutLocked(queue);
    }
    Post(std::move(done));
  }
}

// Ends the transfer the device held with USBD_STATUS_PENDING. If OfferOut hasn't recorded it as
// held yet, the status is stored for OfferOut to pick up; with nothing in progress the call is
// ignored.
void UsbFunction::CompleteOut(UCHAR endpoint, USBD_STATUS status) {
  Completions done;
  PIRP next;
  {
    std::lock_guard guard(lock_);
    auto found = outQueues_.find(endpoint);
    if (found == outQueues_.end()) return;
    OutQueue& queue = found->second;
    if (queue.state == OutQueue::State::kOffering) {
      queue.takenEarly = true;
      queue.takenStatus = status;
      return;
    }
    if (queue.state != OutQueue::State::kHeld) return;
    // Null after an abort or removal ended the transfer early; the call still frees the endpoint
    // for the next one.
    if (queue.current) {
      UrbOf(queue.current)->UrbHeader.Status = status;
      done.emplace_back(queue.current, StatusFor(status));
    }
    next = NextOutLocked(queue);
  }
  Post(std::move(done));
  // Called from the device's own thread: answers go to the interrupt thread.
  OfferOut(next, endpoint, false);
}

// The caller holds lock_. Going from one transfer to the next in kOffering leaves no idle moment
// in which a new submission could overtake those waiting.
PIRP UsbFunction::NextOutLocked(OutQueue& queue) {
  queue.current = nullptr;
  queue.takenEarly = false;
  if (removed_ || queue.waiting.empty()) {
    queue.state = OutQueue::State::kIdle;
    return nullptr;
  }
  queue.current = queue.waiting.front();
  queue.waiting.pop_front();
  queue.state = OutQueue::State::kOffering;
  return queue.current;
}

// The state stays kHeld even with no current transfer, so new writes wait until the device calls
// CompleteOut for the one it still has.
void UsbFunction::FailOutLocked(OutQueue& queue, USBD_STATUS status, Completions& done) {
  for (PIRP irp : queue.waiting) Fail(irp, status, done);
  queue.waiting.clear();
  // A transfer being offered belongs to its offering thread; a held one ends
  // now, and the device's later word on it finds nothing to complete.
  if (queue.state == OutQueue::State::kHeld && queue.current) {
    Fail(queue.current, status, done);
    queue.current = nullptr;
  }
}

// `taking` and `raised` serve one call per thread, so a nested write can't use them. At dispatch
// level or inside interrupt delivery the completions are left to the queue as well.
bool UsbFunction::TakesAnswersHere() const {
  return taking == nullptr && KeGetCurrentIrql() < DISPATCH_LEVEL &&
         kernel::InterruptDeliveryScope::Current() == nullptr;
}

// Collects what the device sends during TransferOut and delivers it on this thread, so a write's
// answers can complete before Submit returns. If the device holds the write, only the answers are
// delivered and OfferOut deals with the write.
USBD_STATUS UsbFunction::TransferOutTakingAnswers(PIRP irp, PURB urb, UCHAR address) {
  auto& transfer = urb->UrbBulkOrInterruptTransfer;
  struct TakingScope {
    explicit TakingScope(UsbFunction* function) {
      taking = function;
      raised.clear();
    }
    // Reset before the Drain below, so completions raised by the routines it runs go to the queue
    // and not into `raised`.
    ~TakingScope() { taking = nullptr; }
  };
  Completions done;
  USBD_STATUS status;
  {
    TakingScope scope(this);
    status = device_.TransferOut(address, static_cast<const std::uint8_t*>(transfer.TransferBuffer),
                                 transfer.TransferBufferLength);
    // The transfer ends before anything the device sent in answer to it.
    if (status != USBD_STATUS_PENDING) {
      urb->UrbHeader.Status = status;
      done.emplace_back(irp, StatusFor(status));
    }
    done.insert(done.end(), raised.begin(), raised.end());
  }
  // The device has let go of its own locks by now; earlier completions still
  // queued for the interrupt thread go first.
  completions_->Push(done);
  completions_->Drain();
  return status;
}

// Matches queued packets with waiting reads, both in arrival order; the caller holds lock_. A read
// ends on a packet shorter than the endpoint's packet size or on a full buffer. With 512-byte
// packets and a 1024-byte buffer, 512 + 512 fills it, while 512 + 100 ends it at 612 bytes.
void UsbFunction::PumpLocked(UCHAR address, Completions& done) {
  auto& queue = inQueues_[address];
  ULONG packetSize = 0;
  for (const auto& endpoint : endpoints_) {
    if (endpoint.descriptor.bEndpointAddress == address) packetSize = endpoint.descriptor.wMaxPacketSize;
  }
  while (!queue.waiting.empty() && !queue.items.empty()) {
    PIRP irp = queue.waiting.front();
    auto& transfer = UrbOf(irp)->UrbBulkOrInterruptTransfer;
    InItem item = std::move(queue.items.front());
    queue.items.pop_front();
    bool ended;
    if (!USBD_SUCCESS(item.status)) {
      transfer.Hdr.Status = item.status;
      ended = true;
    } else if (queue.filled + item.data.size() > transfer.TransferBufferLength) {
      // The packet is dropped whole and the read keeps what it had: with 512 bytes of a 600-byte
      // buffer filled, another 512 ends it with length 512.
      transfer.Hdr.Status = USBD_STATUS_DATA_OVERRUN;
      ended = true;
    } else {
      // An empty vector may have a null data pointer, which memcpy doesn't allow even for zero
      // bytes.
      if (!item.data.empty()) {
        std::memcpy(static_cast<std::uint8_t*>(transfer.TransferBuffer) + queue.filled, item.data.data(),
                    item.data.size());
      }
      queue.filled += static_cast<ULONG>(item.data.size());
      transfer.Hdr.Status = USBD_STATUS_SUCCESS;
      ended = item.data.size() < packetSize || queue.filled == transfer.TransferBufferLength;
    }
    // The read stays at the head and `filled` stays in the queue, so the next packet, perhaps in a
    // later call, continues it.
    if (!ended) continue;
    transfer.TransferBufferLength = queue.filled;
    queue.filled = 0;
    queue.waiting.pop_front();
    done.emplace_back(irp, StatusFor(transfer.Hdr.Status));
  }
}

// Cancels what waits on the pipe. A write being offered runs on to its own end, packets not yet
// read stay for the next read, and a handle that matches nothing still succeeds.
NTSTATUS UsbFunction::AbortPipe(PURB urb) {
  Completions done;
  {
    std::lock_guard isochronousGuard(isochronousLock_);
    std::lock_guard guard(lock_);
    USBD_PIPE_HANDLE handle = urb->UrbPipeRequest.PipeHandle;
    for (auto& [address, queue] : inQueues_) {
      if (PipeHandleOf(address) != handle) continue;
      for (PIRP irp : queue.waiting) Fail(irp, USBD_STATUS_CANCELED, done);
      queue.waiting.clear();
      // Bytes already copied belong to the cancelled read; without this the next one would start
      // partway into its buffer.
      queue.filled = 0;
    }
    for (auto& [address, queue] : outQueues_) {
      if (PipeHandleOf(address) == handle) FailOutLocked(queue, USBD_STATUS_CANCELED, done);
    }
    std::erase_if(isochronous_, [&](const Isochronous& request) {
      if (PipeHandleOf(request.endpoint) != handle) return false;
      Fail(request.irp, USBD_STATUS_CANCELED, done);
      return true;
    });
  }
  // The cancelled requests complete before the abort itself does, so a driver that waits for the
  // abort finds these ended.
  CompleteNow(done);
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

NTSTATUS UsbFunction::SubmitIsochronous(PIRP irp, PURB urb) {
  auto& transfer = urb->UrbIsochronousTransfer;
  IoMarkIrpPending(irp);
  Completions done;
  {
    std::lock_guard isochronousGuard(isochronousLock_);
    std::lock_guard guard(lock_);
    const Endpoint* endpoint = OpenEndpointLocked(transfer.PipeHandle);
    const std::uint64_t now = clock_.Microframe();
    // StartFrame is widened to the clock's full frame count before comparing. With eight
    // microframes to a frame, start frame 100 is microframe 800; if now is 803, packets 0 to 2 are
    // late and servicing starts with packet 3.
    const std::uint64_t first = clock_.Widen(transfer.StartFrame) * kMicroframesPerFrame;
    if (removed_) {
      Fail(irp, USBD_STATUS_DEVICE_GONE, done);
    } else if (!endpoint ||
               (endpoint->descriptor.bmAttributes & USB_ENDPOINT_TYPE_MASK) != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
      Fail(irp, USBD_STATUS_INVALID_PIPE_HANDLE, done);
    } else if (transfer.NumberOfPackets == 0 ||
               first > (clock_.Frame() + kMaxStartFramesAhead) * kMicroframesPerFrame) {
      // With the clock at frame 100, start frames up to 1124 pass.
      Fail(irp, USBD_STATUS_BAD_START_FRAME, done);
    } else {
      transfer.ErrorCount = 0;
      ULONG next = 0;
      // Microframes already gone by are never sent or received.
      while (next < transfer.NumberOfPackets && first + next < now) {
        auto& packet = transfer.IsoPacket[next++];
        packet.Status = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
        if (IsIn(endpoint->descriptor.bEndpointAddress)) packet.Length = 0;
        ++transfer.ErrorCount;
      }
      // Listed even if every packet was late; the next service pass then completes it without
      // calling the device.
      isochronous_.push_back({irp, first, next, endpoint->descriptor.bEndpointAddress});
    }
  }
  // The frame threads wait while nothing is pending.
  if (frameThreads_) frameThreads_->Wake();
  Post(std::move(done));
  return STATUS_PENDING;
}

// Moves the packets whose microframe has passed and ends requests with none left. Returns the
// earliest microframe still awaited, or nothing if no request is pending.
std::optional<std::uint64_t> UsbFunction::ServiceIsochronous() {
  Completions done;
  std::optional<std::uint64_t> due;
  {
    std::lock_guard isochronousGuard(isochronousLock_);
    const std::uint64_t now = clock_.Microframe();
    std::erase_if(isochronous_, [&](Isochronous& request) {
      auto& transfer = UrbOf(request.irp)->UrbIsochronousTransfer;
      auto* buffer = static_cast<std::uint8_t*>(transfer.TransferBuffer);
      // A packet moves once its microframe is over: with first 800, next 3 and now 806, packets 3
      // to 5 move and 806 is due next.
      for (; request.next < transfer.NumberOfPackets && request.firstMicroframe + request.next < now; ++request.next) {
        auto& packet = transfer.IsoPacket[request.next];
        const std::uint64_t microframe = request.firstMicroframe + request.next;
        if (IsIn(request.endpoint)) {
          ULONG length = 0;
          // The device writes to a scratch packet, so the driver's buffer gets no more than the
          // clamped length and nothing from a failed packet.
          inPacket_.resize(packet.Length);
          packet.Status = device_.IsochronousIn(request.endpoint, microframe, inPacket_.data(), packet.Length, &length);
          // Until here packet.Length was the room for data; from now on it is what arrived.
          packet.Length = USBD_SUCCESS(packet.Status) ? std::min(length, packet.Length) : 0;
          LandPacketWhole(buffer + packet.Offset, inPacket_.data(), packet.Length);
        } else {
          packet.Status = USBD_STATUS_SUCCESS;
          device_.IsochronousOut(request.endpoint, microframe, buffer + packet.Offset, packet.Length);
        }
        if (!USBD_SUCCESS(packet.Status)) ++transfer.ErrorCount;
      }
      if (request.next < transfer.NumberOfPackets) {
        due = std::min(due.value_or(UINT64_MAX), request.firstMicroframe + request.next);
        return false;
      }
      // Looked up only once the packets are through, so a forced failure changes the transfer's
      // result and not its data. A count of 2 fails this transfer and the next on the endpoint.
      auto failure = isochronousFailures_.find(request.endpoint);
      if (failure != isochronousFailures_.end()) {
        Fail(request.irp, failure->second.first, done);
        if (--failure->second.second <= 0) isochronousFailures_.erase(failure);
        return true;
      }
      transfer.Hdr.Status = USBD_STATUS_SUCCESS;
      done.emplace_back(request.irp, STATUS_SUCCESS);
      return true;
    });
    // Queued before another frame thread can end later requests.
    Post(std::move(done));
  }
  // Delivered here, on a processor already awake, rather than only by waking
  // the interrupt thread, whose processor may take a millisecond or more to
  // wake: an interface's period signal that late leaves its period's output
  // too late for its turn.
  if (framesDeliver_.load(std::memory_order_relaxed)) completions_->DrainUnlessDelivering();
  return due;
}

}  // namespace platform::usb
