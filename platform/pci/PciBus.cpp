/*
 * Joins device models to the driver side of the kernel: it assigns windows and vectors, finds
 * functions by device object, address or vector, and routes interrupts. Plug creates a function,
 * attaches the device and then starts the driver through the plug and play manager; Unplug removes
 * the driver's stack before it cuts the interrupt line. A raised interrupt is delivered on the
 * raising thread when its InterruptsTakenHere scope ends, tracked in thread-local state, or else
 * queued to the kernel runtime. Completions of scatter-gather lists pass through here too, so that
 * they can be held back.
 */
#include "platform/pci/PciBus.h"

#include "platform/kernel/InterruptDelivery.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/PnpManager.h"

#include <algorithm>
#include "platform/pci/Interrupt.h"
#include "platform/pci/PhysicalMemory.h"

namespace platform::pci {
namespace {

// The function whose interrupts the calling thread takes when its
// InterruptsTakenHere scope ends, and whether it raised one meanwhile.
thread_local PciFunction* takingHere = nullptr;
// A flag and not a count: several raises within one scope lead to a single delivery.
thread_local bool raisedHere = false;

}  // namespace

PciFunction::PciFunction(PciDevice& device, const ULONG windowBytes[kWindowCount], ULONGLONG windowBase, ULONG vector,
                         PhysicalMemory& memory)
    : device_(device), memory_(memory), vector_(vector), line_(std::make_shared<InterruptLine>()) {
  ULONGLONG base = windowBase;
  // Windows sit 0x10000 apart, so a larger one would overlap its neighbour. The resource list
  // holds the memory windows in index order, then the interrupt.
  for (ULONG i = 0; i < kWindowCount; ++i) {
    windowBase_[i] = base;
    windowBytes_[i] = windowBytes[i];
    resources_.Descriptors[resources_.Count++] = {CmResourceTypeMemory, base, windowBytes[i]};
    base += 0x10000;
  }
  resources_.Descriptors[resources_.Count++] = {CmResourceTypeInterrupt, vector, 1};
}

PciFunction::~PciFunction() { Detach(); }

// Disconnects explicitly because a queued interrupt may hold the line for a moment after the
// function is gone.
void PciFunction::Detach() { line_->Disconnect(); }

InterruptsTakenHere::InterruptsTakenHere(PciFunction& function) {
  // function_ stays null on this path, so the destructor delivers nothing and an outer scope's
  // state is untouched.
  if (takingHere != nullptr || KeGetCurrentIrql() >= DISPATCH_LEVEL ||
      kernel::InterruptDeliveryScope::Current() != nullptr) {
    return;
  }
  function_ = &function;
  takingHere = function_;
  raisedHere = false;
}

InterruptsTakenHere::~InterruptsTakenHere() {
  if (!function_) return;
  // Cleared before delivery, so that an interrupt raised during it is queued instead of setting a
  // flag nobody would read again.
  takingHere = nullptr;
  // The device has let go of its own lock by now; the routine reads its registers.
  if (raisedHere) function_->Line()->Deliver();
}

void PciFunction::RaiseInterrupt() {
  // Matches this function only; another function's interrupt raised within the scope still goes to
  // the queue.
  if (takingHere == this) {
    raisedHere = true;
    return;
  }
  // Held weakly, so a queued interrupt whose line has been destroyed does nothing.
  std::weak_ptr<InterruptLine> line = line_;
  kernel::KernelRuntime::Current().QueueInterrupt([line] {
    if (auto alive = line.lock()) alive->Deliver();
  });
}

void PciFunction::WriteRegister(ULONG window, ULONG offset, ULONG value) {
  InterruptsTakenHere here(*this);
  device_.WriteRegister(window, offset, value);
}

bool PciFunction::ReadHost(ULONGLONG physical, void* out, size_t length) { return memory_.Read(physical, out, length); }

bool PciFunction::WriteHost(ULONGLONG physical, const void* in, size_t length) {
  return memory_.Write(physical, in, length);
}

bool PciFunction::ContainsWindow(ULONGLONG physical, ULONG* window, ULONG* offset) const {
  for (ULONG i = 0; i < kWindowCount; ++i) {
    // The end is exclusive. With window 1 at 0xF0010000, address 0xF0010004 gives window 1, offset
    // 4; without a match the outputs are not written.
    if (physical >= windowBase_[i] && physical < windowBase_[i] + windowBytes_[i]) {
      *window = i;
      *offset = static_cast<ULONG>(physical - windowBase_[i]);
      return true;
    }
  }
  return false;
}

PciBus::PciBus() : memory_(std::make_unique<PhysicalMemory>()) {}

PciBus& PciBus::Instance() {
  static PciBus bus;
  return bus;
}

NTSTATUS PciBus::Plug(PciDevice& device, const std::u16string& hardwareId, PDRIVER_OBJECT driver,
                      const ULONG windowBytes[kWindowCount], std::shared_ptr<PciFunction>* function,
                      PDEVICE_OBJECT* physicalDevice) {
  // Held while the driver starts. lock_ is not, since a starting driver may queue list
  // completions, which take it.
  std::lock_guard plugGuard(plugLock_);
  std::shared_ptr<PciFunction> created = NewFunction(device, windowBytes);
  // Announced before the driver starts, because the driver may look up its function before this
  // call has returned a device object to register it under.
  functions_.BeginPlug(created);
  NTSTATUS status =
      kernel::KernelRuntime::Current().Pnp().Plug(hardwareId, driver, &created->Resources(), physicalDevice);
  functions_.EndPlug(NT_SUCCESS(status) ? *physicalDevice : nullptr);
  if (NT_SUCCESS(status)) *function = created;
  return status;
}

std::shared_ptr<PciFunction> PciBus::NewFunction(PciDevice& device, const ULONG windowBytes[kWindowCount]) {
  std::shared_ptr<PciFunction> created;
  {
    std::lock_guard guard(lock_);
    // The first function gets base 0xF0000000 and vector 0x50, the second 0xF0100000 and 0x51.
    // Neither is reused after an unplug.
    created = std::make_shared<PciFunction>(device, windowBytes, nextWindowBase_, nextVector_++, *memory_);
    nextWindowBase_ += 0x100000;
  }
  device.Attach(created);
  return created;
}

std::shared_ptr<PciFunction> PciBus::AttachFunction(PciDevice& device, const ULONG windowBytes[kWindowCount],
                                                    PDEVICE_OBJECT physicalDevice) {
  auto created = NewFunction(device, windowBytes);
  functions_.Add(physicalDevice, created);
  return created;
}

NTSTATUS PciBus::Unplug(PDEVICE_OBJECT physicalDevice) {
  // The stack goes first so that the driver can still reach its device while stopping. The
  // function is detached whatever the status.
  NTSTATUS status = kernel::KernelRuntime::Current().Pnp().Unplug(physicalDevice);
  DetachFunction(physicalDevice);
  return status;
}

void PciBus::DetachFunction(PDEVICE_OBJECT physicalDevice) {
  // Other holders may keep the function alive after it leaves the table, so its interrupts are
  // stopped here and not left to the destructor.
  if (auto gone = functions_.Take(physicalDevice)) gone->Detach();
}

std::shared_ptr<PciFunction> PciBus::FunctionOf(PDEVICE_OBJECT physicalDevice) { return functions_.Of(physicalDevice); }

std::shared_ptr<PciFunction> PciBus::FunctionAtWindow(ULONGLONG physical, ULONG* window, ULONG* offset) {
  return functions_.Find(
      [&](const PciFunction& function) { return function.ContainsWindow(physical, window, offset); });
}

std::shared_ptr<PciFunction> PciBus::FunctionOfVector(ULONG vector) {
  return functions_.Find([&](const PciFunction& function) { return function.Vector() == vector; });
}

// Turning the hold off affects later completions only; those already held wait for
// ReleaseHeldLists, which in turn leaves the hold setting as it is.
void PciBus::HoldScatterGatherCompletions(bool hold) {
  std::lock_guard guard(lock_);
  holdLists_ = hold;
}

void PciBus::QueueListCompletion(std::function<void()> completion) {
  {
    std::lock_guard guard(lock_);
    if (holdLists_) {
      heldLists_.push_back(std::move(completion));
      return;
    }
  }
  kernel::KernelRuntime::Current().QueueWork(std::move(completion));
}

size_t PciBus::HeldListCount() {
  std::lock_guard guard(lock_);
  return heldLists_.size();
}

void PciBus::ReleaseHeldLists() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard guard(lock_);
    // Swapped out so that the work is queued without lock_, in the order it was held.
    held.swap(heldLists_);
  }
  for (auto& completion : held) kernel::KernelRuntime::Current().QueueWork(std::move(completion));
}

}  // namespace platform::pci
