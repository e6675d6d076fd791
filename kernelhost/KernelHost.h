#pragma once
// The machine's kernel in one process: the kernel stand-in, the driver loaded
// over it, a device socket for each of its links, and a rack of simulated
// interfaces plugged into the buses by hardware identifier.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/identity/InterfaceIdentity.h"
#include "platform/kernel/IoTypes.h"
#include "platform/kernel/KernelRuntime.h"
#include "kernelhost/DeviceEnumeration.h"
#include "kernelhost/ObjectFolderJanitor.h"
#include "kernelhost/PcieRack.h"
#include "kernelhost/UsbRack.h"

namespace kernelhost {

class DeviceSockets;

struct PluggedInterface {
  int slot;
  hardware::InterfaceIdentity identity;
};

class KernelHost {
 public:
  // `uidBase`: where the identifiers of its interfaces count up from.
  explicit KernelHost(unsigned uidBase = 0);
  ~KernelHost();  // unplugs everything, unloads the driver, stops the kernel
  KernelHost(const KernelHost&) = delete;
  KernelHost& operator=(const KernelHost&) = delete;

  // Loads the driver under its service key; false (with the status) when its entry fails.
  bool Start(NTSTATUS* status);

  // Plugs an interface; returns its slot, or -1 with the status of the failed start.
  // A PCI Express interface given a `networkPort` is also on the network.
  int Plug(const hardware::InterfaceIdentity& identity, NTSTATUS* status, std::uint16_t networkPort = 0);
  // Pulls the interface in `slot` out; false when the slot is empty.
  bool Unplug(int slot);
  std::vector<PluggedInterface> Plugged();
  // Puts a fault into the next HTTP answer of the interface in `slot`;
  // false when there is none.
  bool InjectHttpFault(int slot, const hardware::http::AnswerFault& fault);
  // Puts a fault into the USB side of the interface in `slot`; false when there is no USB interface.
  bool InjectUsbFault(int slot, const hardware::usb::UsbFault& fault);
  // Chooses an input's signal on the interface in `slot`; false with the reason in `error`.
  bool ApplyAudioSource(int slot, const std::string& line, std::string* error);

  platform::kernel::KernelRuntime& Runtime() { return runtime_; }

 private:
  void UnplugAll();

  platform::kernel::KernelRuntime runtime_;
  ObjectFolderJanitor janitor_;
  std::unique_ptr<DeviceSockets> sockets_;
  PDRIVER_OBJECT driver_ = nullptr;
  PcieRack pcie_;
  UsbRack usb_;
  DeviceEnumeration enumeration_;
  std::mutex lock_;  // one plug or unplug at a time
  std::map<int, std::pair<hardware::InterfaceIdentity, PDEVICE_OBJECT>> slots_;
  int nextSlot_ = 1;
};

}  // namespace kernelhost
