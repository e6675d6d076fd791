/*
 * Converts between performance counter times and USB microframes by measuring from a stored anchor
 * pair. Init records the counter frequency and fetches the bus interface, and must succeed before
 * frames are read. Update then waits for a frame change and publishes it as the anchor;
 * ReadInitialAnchor retries it, and Refine replaces the anchor from outside observations.
 */
#include "WDM/BusTimeCalibrator.h"

#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/Irql.h"

namespace {

constexpr int kAnchorAttempts = 100;
constexpr ULONG kStallMicroseconds = 5;
constexpr LONGLONG kSlowReadMicroseconds = 6;
// The counter does not move on a clock that only tests advance; the reads then stop at this count.
constexpr int kMaxReadsPerUpdate = 10000 / kStallMicroseconds;

}  // namespace

bool BusTimeCalibrator::Init(PDEVICE_OBJECT lowerDevice) {
  LARGE_INTEGER frequency;
  KeQueryPerformanceCounter(&frequency);
  fFrequency = frequency.QuadPart;
  const ULONG increment = KeQueryTimeIncrement();
  QUVO_LOG("freq_s %llu tick %u freq %u\n", static_cast<unsigned long long>(fFrequency), increment,
           increment ? 10000000 / increment : 0);
  PIRP irp = IoAllocateIrp(lowerDevice->StackSize, FALSE);
  if (!irp) return false;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
  next->Parameters.QueryInterface.Size = sizeof fBus;
  next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_3;
  next->Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(&fBus);
  NTSTATUS status = platform::kernel::SendSynchronousRequest(lowerDevice, irp);
  IoFreeIrp(irp);
  QUVO_LOG("get usb bus interface result %08x\n", status);
  if (!NT_SUCCESS(status) || !fBus.QueryBusTime) {
    QUVO_LOG("Error getting usb bus interface %08x\n", status);
    return false;
  }
  QUVO_LOG("USBDI version %d\n", fBus.Version);
  // The interface arrives already referenced; this flag is what makes the destructor give that
  // reference back.
  fHaveBus = true;
  return true;
}

BusTimeCalibrator::~BusTimeCalibrator() {
  if (fHaveBus && fBus.InterfaceDereference) fBus.InterfaceDereference(fBus.BusContext);
}

ULONG BusTimeCalibrator::ReadFrame() {
  ULONG frame = 0;
  fBus.QueryBusTime(fBus.BusContext, &frame);
  return frame;
}

LONGLONG BusTimeCalibrator::CurrentFrame() {
  const ULONG frame = ReadFrame();
  // A number lower than the last one counts as a wrap: after 0xFFFFFFFF, a read of 0 yields
  // 0x100000000.
  if (frame < fLastFrame.exchange(frame)) fWraps.fetch_add(1);
  return (fWraps.load() << 32) | frame;
}

bool BusTimeCalibrator::Update() {
  KIRQL irql;
  // Masks interrupts on this processor so that little can come between a frame read and the
  // counter reads around it.
  KeRaiseIrql(HIGH_LEVEL, &irql);
  const LONGLONG first = PerformanceCounterNow();
  const LONGLONG start = CurrentFrame();
  LONGLONG frame = start;
  LONGLONG before = first;
  LONGLONG after = first;
  for (int reads = 0; frame == start; ++reads) {
    if (after - first > fFrequency / 100 || reads == kMaxReadsPerUpdate) {
      KeLowerIrql(irql);
      QUVO_LOG("Update Bus Timestamp failed\n");
      return false;
    }
    KeStallExecutionProcessor(kStallMicroseconds);
    before = PerformanceCounterNow();
    frame = CurrentFrame();
    after = PerformanceCounterNow();
  }
  KeLowerIrql(irql);
  // The frame is paired with `after`, so a slow read would date it late. At 10 MHz, 59 ticks count
  // as 5 microseconds and pass; 60 are refused.
  if ((after - before) * 1000000 / fFrequency >= kSlowReadMicroseconds) {
    QUVO_LOG("skip ts frames %lld\n", frame);
    return false;
  }
  Publish(after, frame * 8);
  return true;
}

bool BusTimeCalibrator::ReadInitialAnchor() {
  for (int attempt = 0; attempt < kAnchorAttempts; ++attempt) {
    if (Update()) {
      QUVO_LOG("Read initial anchor frame\n");
      return true;
    }
  }
  QUVO_LOG("COULD NOT READ INITIAL ANCHOR FRAME\n");
  return false;
}

void BusTimeCalibrator::Publish(LONGLONG time, LONGLONG microframe) {
  const LONG next = 1 - fValid.load();
  // Fills the slot the index does not select, then switches the index; the reverse order would
  // expose a half-written anchor.
  fAnchors[next] = {time, microframe};
  fValid.store(next);
}

void BusTimeCalibrator::Refine(LONGLONG time, LONGLONG microframe) {
  const Anchor anchor = fAnchors[fValid.load()];
  // At 10 MHz with anchor {1000000, 800}, microframe 808 is expected at 1010000: seen at 1010300
  // it changes nothing, seen at 1009900 it becomes the anchor.
  if (time >= TimeOfMicroframe(microframe) && time - anchor.time < fFrequency) return;
  Publish(time, microframe);
}

LONGLONG BusTimeCalibrator::TimeOfMicroframe(LONGLONG microframe) const {
  const Anchor anchor = fAnchors[fValid.load()];
  return anchor.time + ((microframe - anchor.microframe) * fFrequency + 4000) / 8000;
}

LONGLONG BusTimeCalibrator::MicroframeAt(LONGLONG time) const {
  const Anchor anchor = fAnchors[fValid.load()];
  // Rounded down, before the anchor as after it.
  const LONGLONG scaled = (time - anchor.time) * 8000;
  const LONGLONG whole = scaled / fFrequency;
  // Division truncates toward zero, so a negative remainder takes one more off: at 10 MHz, one
  // tick before the anchor leaves -8000 and gives the previous microframe.
  return anchor.microframe + whole - (scaled % fFrequency < 0 ? 1 : 0);
}
