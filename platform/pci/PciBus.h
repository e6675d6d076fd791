#pragma once
// The PCI Express bus stand-in. A device model plugs in as a PciDevice; the bus
// gives it two memory windows and an interrupt in the resource list of the
// started device, routes the driver's register reads and writes to it, delivers
// its interrupts to the connected service routine, and lets it reach host memory
// by the "physical" addresses that DMA adapters hand out.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/BusFunctionTable.h"
#include "platform/kernel/IoTypes.h"

namespace platform::pci {

inline constexpr UCHAR CmResourceTypeInterrupt = 2;
inline constexpr UCHAR CmResourceTypeMemory = 3;
inline constexpr ULONG kWindowCount = 2;

// What a simulated device offers the bus.
class PciFunction;

class PciDevice {
 public:
  virtual ~PciDevice() = default;
  // The function the bus made for the device, before any driver starts on it.
  virtual void Attach(std::shared_ptr<PciFunction> function) = 0;
  virtual ULONG ReadRegister(ULONG window, ULONG offset) = 0;
  virtual void WriteRegister(ULONG window, ULONG offset, ULONG value) = 0;
  // Configuration space; a removed device reads as all ones.
  virtual void ReadConfig(ULONG offset, void* buffer, ULONG length) = 0;
};

class InterruptLine;
class PhysicalMemory;

// Around work on one thread that may raise a function's interrupt while the
// device holds its own locks: a register write of the driver's (the processor
// that wrote the register takes the interrupt at once) or a message the
// device's own processor sends. The interrupt is taken on this thread when the
// scope ends, the device's locks let go, deferred calls included, so no other
// thread is woken for it. A thread at dispatch level or above, or one already
// delivering an interrupt or inside another such scope, leaves it to the
// interrupt thread.
// The simulated interface's own threads (its clock as it writes a position
// entry, its processor as it sends a message) are such threads: the host's
// service routine and deferred call run on them. Until the deferred call
// returns, that thread does nothing of the interface's: a deferred call
// slower than a period holds up the interface's next period and its
// interrupt, as a real processor held by the call would hold up what it
// serves next, and shows in the driver as a late period.
class InterruptsTakenHere {
 public:
  explicit InterruptsTakenHere(PciFunction& function);
  ~InterruptsTakenHere();
  InterruptsTakenHere(const InterruptsTakenHere&) = delete;
  InterruptsTakenHere& operator=(const InterruptsTakenHere&) = delete;

 private:
  PciFunction* function_ = nullptr;  // none: this thread takes nothing here
};

// One plugged function, as the device model sees the bus.
class PciFunction {
 public:
  PciFunction(PciDevice& device, const ULONG windowBytes[kWindowCount], ULONGLONG windowBase, ULONG vector,
              PhysicalMemory& memory);
  ~PciFunction();

  // Device side. Raised inside an InterruptsTakenHere scope (a register write
  // is one), the interrupt is taken on that scope's thread when it ends;
  // otherwise on the interrupt thread.
  void RaiseInterrupt();
  bool ReadHost(ULONGLONG physical, void* out, size_t length);
  bool WriteHost(ULONGLONG physical, const void* in, size_t length);

  // Bus side.
  PciDevice& Device() { return device_; }
  // A driver's register write, reaching the device.
  void WriteRegister(ULONG window, ULONG offset, ULONG value);
  const CM_RESOURCE_LIST& Resources() const { return resources_; }
  ULONG Vector() const { return vector_; }
  bool ContainsWindow(ULONGLONG physical, ULONG* window, ULONG* offset) const;
  const std::shared_ptr<InterruptLine>& Line() const { return line_; }
  // Stops delivering: the device is gone.
  void Detach();

 private:
  PciDevice& device_;
  PhysicalMemory& memory_;
  ULONGLONG windowBase_[kWindowCount];
  ULONG windowBytes_[kWindowCount];
  ULONG vector_;
  CM_RESOURCE_LIST resources_{};
  std::shared_ptr<InterruptLine> line_;
};

class PciBus {
 public:
  static PciBus& Instance();

  // Plugs `device` into the running kernel under `hardwareId` and starts `driver` on it.
  NTSTATUS Plug(PciDevice& device, const std::u16string& hardwareId, PDRIVER_OBJECT driver,
                const ULONG windowBytes[kWindowCount], std::shared_ptr<PciFunction>* function,
                PDEVICE_OBJECT* physicalDevice);
  // Removes the device's stack; the device model goes only after this returns.
  NTSTATUS Unplug(PDEVICE_OBJECT physicalDevice);

  // A function under a physical device object the caller made (tests of one driver part).
  std::shared_ptr<PciFunction> AttachFunction(PciDevice& device, const ULONG windowBytes[kWindowCount],
                                              PDEVICE_OBJECT physicalDevice);
  void DetachFunction(PDEVICE_OBJECT physicalDevice);

  // Driver side look-ups.
  std::shared_ptr<PciFunction> FunctionOf(PDEVICE_OBJECT physicalDevice);
  std::shared_ptr<PciFunction> FunctionAtWindow(ULONGLONG physical, ULONG* window, ULONG* offset);
  std::shared_ptr<PciFunction> FunctionOfVector(ULONG vector);
  PhysicalMemory& Memory() { return *memory_; }

  // Tests: scatter-gather lists are built but their completions wait for ReleaseHeldLists.
  void HoldScatterGatherCompletions(bool hold);
  void ReleaseHeldLists();
  size_t HeldListCount();
  void QueueListCompletion(std::function<void()> completion);

 private:
  PciBus();
  // A function with windows and a vector of its own, attached to `device`.
  std::shared_ptr<PciFunction> NewFunction(PciDevice& device, const ULONG windowBytes[kWindowCount]);

  std::mutex lock_;      // the next windows and vector, and the held lists
  std::mutex plugLock_;  // one plug at a time: its physical device is bound on first use
  kernel::BusFunctionTable<PciFunction> functions_;
  std::unique_ptr<PhysicalMemory> memory_;
  ULONGLONG nextWindowBase_ = 0xF0000000;
  ULONG nextVector_ = 0x50;
  bool holdLists_ = false;
  std::vector<std::function<void()>> heldLists_;
};

}  // namespace platform::pci
