#pragma once
// The machine's kernel in one process: the kernel stand-in, the driver loaded
// over it, a device socket for each of its links, and a rack of simulated
// interfaces plugged into the buses by hardware identifier.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/usb/UpdateModeInterface.h"
#include "kernelhost/DeferredWork.h"
#include "kernelhost/DeviceEnumeration.h"
#include "kernelhost/PcieRack.h"
#include "kernelhost/SlotOrder.h"
#include "kernelhost/UpdateModeRack.h"
#include "kernelhost/UsbRack.h"
#include "platform/kernel/IoTypes.h"
#include "platform/kernel/KernelRuntime.h"

namespace kernelhost {

class DeviceSockets;

struct PluggedInterface {
  int slot;
  hardware::InterfaceIdentity identity;
  std::string uid;  // the identifier the interface reports
  bool updateMode = false;
  std::string firmwareVersion;
};

// The device-interface class under which interfaces in USB update mode are
// registered by the WinUSB function.
inline constexpr GUID kUpdateModeInterfaceClass = {
    0x6f1c2a47, 0x3b8e, 0x4d25, {0x9a, 0x61, 0x2e, 0x7c, 0x44, 0x0b, 0xd3, 0x58}};
// What the interfaces report before any update.
inline constexpr char kFactoryFirmwareVersion[] = "1.0.0";

class KernelHost {
 public:
  // `uidBase`: where the identifiers of its interfaces count up from.
  // `requestTime`: how long a program has to send a request whole on a device socket.
  KernelHost(unsigned uidBase, std::chrono::milliseconds requestTime);
  ~KernelHost();  // unplugs everything, unloads the driver, stops the kernel
  KernelHost(const KernelHost&) = delete;
  KernelHost& operator=(const KernelHost&) = delete;

  // Loads the driver under its service key; false (with the status) when its entry fails.
  bool Start(NTSTATUS* status);

  // Plugs an interface; returns its slot, or -1 with the status of the failed start.
  // A PCI Express interface given a `networkPort` is also on the network.
  // `uid` is the identifier of the interface's serial number: an interface
  // plugged before comes back in the slot it had (the system keeps its device
  // instance), and one of that identifier already plugged is refused with
  // STATUS_OBJECT_NAME_COLLISION. Without one the interface is a new one, its
  // identifier the next of its bus's count, its slot a new one.
  int Plug(const hardware::InterfaceIdentity& identity, NTSTATUS* status, std::uint16_t networkPort = 0,
           const std::string& uid = {});
  // Pulls the interface in `slot` out; false when the slot is empty.
  bool Unplug(int slot);
  std::vector<PluggedInterface> Plugged();
  // Programs name an interface by its slot, the driver's endpoints by the
  // number of their adapter device: the one from the other (0 when there is
  // no running interface there), and the slot of every running one's adapter.
  ULONG AdapterInSlot(int slot);
  SlotsOfAdapters RunningSlots();
  // Puts a fault into the next HTTP answer of the interface in `slot`;
  // false when there is none.
  bool InjectHttpFault(int slot, const hardware::http::AnswerFault& fault);
  // Puts a fault into the USB side of the interface in `slot`; false when there is no USB interface.
  bool InjectUsbFault(int slot, const hardware::usb::UsbFault& fault);
  // Chooses an input's signal on the interface in `slot`; false with the reason in `error`.
  bool ApplyAudioSource(int slot, const std::string& line, std::string* error);
  // Sets the sampling rate of the interface in `slot` ("<hz>") as a host program
  // would, through its datastore, so its clock runs at it from its next start;
  // false with the reason in `error`.
  bool SetSamplingRate(int slot, const std::string& line, std::string* error);
  // The clock of the interface in `slot`: "<rate set> <rate of the pass it
  // runs, 0 while its audio is off> <that pass's number>"; none with the
  // reason in `error`.
  std::optional<std::string> DescribeClock(int slot, std::string* error);
  // Waits up to 10 s until the interface in `slot` holds at least "<count>"
  // datastore polls; false with the reason in `error`. Tests learn from the
  // interface itself that their request is held.
  bool WaitForHeldPolls(int slot, const std::string& line, std::string* error);
  // Sets the MIDI of the interface in `slot` ("loopback", "off", "generate ..."); false with the reason in `error`.
  bool ApplyMidi(int slot, const std::string& line, std::string* error);
  // Sets a fault of the update mode of the interface in `slot` (now, or for when it enters it).
  bool InjectUpdateFault(int slot, const std::string& line, std::string* error);
  // The PEM public key the interfaces check firmware signatures with, from their
  // next entry into update mode; none refuses every image.
  void SetFirmwareKey(std::string publicKeyPem);

  platform::kernel::KernelRuntime& Runtime() { return runtime_; }

 private:
  struct Slot {
    hardware::InterfaceIdentity identity;
    PDEVICE_OBJECT physical = nullptr;
    std::uint16_t networkPort = 0;
    std::string uid;
    std::string firmwareVersion = kFactoryFirmwareVersion;
    bool updateMode = false;
    hardware::usb::UpdateModeFaults updateFaults;
  };

  // What the system keeps of every interface it has seen, by identifier: the
  // slot it was given, for its hardware identifier, and what is plugged into
  // its inputs (the last source line of each input), which stays with the
  // unit when it is pulled and plugged back or restarts after an update.
  struct KnownInterface {
    std::u16string hardwareId;
    int slot = 0;
    std::map<std::uint32_t, std::string> inputSignals;
  };

  void UnplugAll();
  bool IsPluggedLocked(const std::string& uid) const;
  // The slot of the interface `uid` with `identity`: the one it had, or a new one.
  int SlotForLocked(const std::string& uid, const hardware::InterfaceIdentity& identity);
  // The physical device of the interface plugged in `slot` and not in update
  // mode; null with the reason in `error`. Under the lock.
  PDEVICE_OBJECT RunningInterfaceLocked(int slot, std::string* error);
  // Removes the slot's interface from whichever rack holds it.
  void PullLocked(Slot& slot);
  // Gives a running interface its identifier, version page and restart request.
  void ConnectLocked(int slotNumber, Slot& slot);
  // Chooses an input's signal on a running interface; false with the reason in `error`.
  bool ApplyAudioSourceLocked(PDEVICE_OBJECT physical, const std::string& line, std::string* error);
  // Puts back on the interface's inputs what is plugged into them.
  void RestoreInputSignalsLocked(const Slot& slot);
  void EnterUpdateMode(int slotNumber);
  void LeaveUpdateMode(int slotNumber, const std::string& version);

  platform::kernel::KernelRuntime runtime_;
  std::unique_ptr<DeviceSockets> sockets_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDRIVER_OBJECT winUsbDriver_ = nullptr;
  PcieRack pcie_;
  UsbRack usb_;
  UpdateModeRack updateMode_;
  std::string firmwareKey_;
  DeviceEnumeration enumeration_;
  std::mutex lock_;  // one plug or unplug at a time
  std::map<int, Slot> slots_;
  std::map<std::string, KnownInterface> known_;
  int nextSlot_ = 1;
  // Restarts happen here, after the request that asked for them has ended;
  // declared last, so it goes first.
  std::unique_ptr<DeferredWork> restarts_ = std::make_unique<DeferredWork>();
};

}  // namespace kernelhost
