/*
 * Takes simulated interfaces through their life: plugged into the PCI Express or USB rack,
 * restarted into USB update mode, brought back with new firmware, and pulled. One map holds what
 * is plugged now; a second, by identifier, outlives a pull, so a unit finds its slot and input
 * signals again. Both maps are touched only under the one lock, which the methods ending in Locked
 * expect to be held already. A change into or out of update mode starts in an interface's
 * callback, which only posts deferred work; that work takes the lock and looks the slot up anew.
 */
#include "kernelhost/KernelHost.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <sstream>

#include "WDM/DriverEntry.h"
#include "hardware/http/SampleRateSetting.h"
#include "kernelhost/BusBindings.h"
#include "kernelhost/DeviceSockets.h"
#include "platform/base/Decimal.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/Pool.h"
#include "platform/portcls/PortClass.h"
#include "platform/winusb/WinUsbFunction.h"

namespace kernelhost {

namespace {
constexpr char16_t kDriverName[] = u"\\Driver\\Tessaro";
constexpr char16_t kServiceKey[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Tessaro";
constexpr char16_t kWinUsbDriverName[] = u"\\Driver\\WinUSB";
constexpr char16_t kWinUsbServiceKey[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\WinUSB";
// The product identifier an interface reports in update mode.
constexpr std::uint16_t kUpdateModeProductId = 0x01FF;  // as in the hardware identifier below
// How long an interface takes to restart: the answer that asked for it reaches the host first.
constexpr auto kRestartTime = std::chrono::milliseconds(200);
constexpr char kVersionPage[] = "/firmware_version";
// The model as the interface names it in update mode too: the web server checks
// an image against it before it restarts the interface for the image.
constexpr char kModelPage[] = "/model_name";

// How the system lists an interface in update mode: as another device, so a
// program watching the list sees the change even when it is quick.
hardware::InterfaceIdentity UpdateModeIdentity(hardware::InterfaceIdentity identity) {
  // Only the hardware identifier differs. The identity is a copy, so the slot keeps its own for
  // the way back out of update mode.
  identity.hardwareId = u"USB\\VID_2B2B&PID_01FF";
  return identity;
}
}  // namespace

// The runtime is declared ahead of the sockets, so its I/O manager exists when they take it. Both
// racks count from the same base; Plug passes over identifiers that are already known.
KernelHost::KernelHost(unsigned uidBase, std::chrono::milliseconds requestTime)
    : sockets_(std::make_unique<DeviceSockets>(runtime_.Io(), requestTime)), pcie_(uidBase), usb_(uidBase) {}

KernelHost::~KernelHost() {
  // No restart starts any more; one under way ends first.
  restarts_->Stop();
  // Programs still connected get cleanup and close first, as if they had closed
  // their handles; then the interfaces go, then the drivers.
  sockets_->Flush();
  // From here on the pointer is null, which Unplug checks for, since UnplugAll still goes through
  // it.
  sockets_.reset();
  UnplugAll();
  if (driver_) runtime_.Io().UnloadDriver(driver_);
  if (winUsbDriver_) runtime_.Io().UnloadDriver(winUsbDriver_);
  // The pool is looked at only after both drivers are unloaded, so what they free on unload is not
  // reported. The pointer serves here just as a sign that the driver had been loaded.
  if (driver_) {
    std::string leaks = runtime_.Pool().LeakReport();
    if (!leaks.empty()) std::fputs(leaks.c_str(), stderr);
  }
  UnbindSimulatedBuses();
}

bool KernelHost::Start(NTSTATUS* status) {
  BindSimulatedBuses();
  platform::winusb::SetInterfaceClass(kUpdateModeInterfaceClass);
  *status = runtime_.Io().LoadDriver(kWinUsbDriverName, platform::winusb::WinUsbDriverEntry, kWinUsbServiceKey,
                                     &winUsbDriver_);
  // A failure here or below leaves what was loaded in place; the destructor unloads whichever
  // driver pointers are set.
  if (!NT_SUCCESS(*status)) return false;
  *status = runtime_.Io().LoadDriver(kDriverName, DriverEntry, kServiceKey, &driver_);
  return NT_SUCCESS(*status);
}

int KernelHost::Plug(const hardware::InterfaceIdentity& identity, NTSTATUS* status, std::uint16_t networkPort,
                     const std::string& givenUid) {
  std::lock_guard guard(lock_);
  const bool pcie = identity.bus == hardware::Bus::kPCIExpress;
  // Only the PCI Express rack takes a network port, so a port given for another bus is refused
  // before anything is created.
  if (!pcie && networkPort != 0) {
    *status = STATUS_NOT_SUPPORTED;
    return -1;
  }
  if (!givenUid.empty() && IsPluggedLocked(givenUid)) {
    *status = STATUS_OBJECT_NAME_COLLISION;
    return -1;
  }
  // A given identifier is used as it stands. Otherwise the loop draws from the bus's count until
  // one is not in the known map, which also holds units that were pulled, so a new unit never
  // takes over an old one's slot and inputs.
  std::string uid = givenUid;
  if (uid.empty()) {
    // The count's next identifier may have been given as a serial number already.
    do uid = pcie ? pcie_.NewUid() : usb_.NewUid();
    while (known_.count(uid));
  }
  PDEVICE_OBJECT physical =
      pcie ? pcie_.Plug(identity, uid, driver_, status, networkPort) : usb_.Plug(identity, uid, driver_, status);
  sockets_->Flush();
  // A failed start returns before a slot is chosen, so it uses up no slot number and leaves no
  // entry in either map.
  if (!NT_SUCCESS(*status)) return -1;
  const int number = SlotForLocked(uid, identity);
  // Unplug erases the entry, so this one is fresh: a unit plugged back in reports the factory
  // firmware version again and has no update faults, even if it was updated before it was pulled.
  Slot& slot = slots_[number];
  slot.identity = identity;
  slot.physical = physical;
  slot.networkPort = networkPort;
  // Must come before the input signals are restored: it fills in the slot's identifier, by which
  // they are found.
  ConnectLocked(number, slot);
  RestoreInputSignalsLocked(slot);
  enumeration_.Added(identity, number, uid);
  return number;
}

// An interface in update mode keeps its slot and identifier, so it counts as plugged too.
bool KernelHost::IsPluggedLocked(const std::string& uid) const {
  for (const auto& [number, slot] : slots_) {
    if (slot.uid == uid) return true;
  }
  return false;
}

int KernelHost::SlotForLocked(const std::string& uid, const hardware::InterfaceIdentity& identity) {
  KnownInterface& known = known_[uid];
  // Another model with the serial number is another unit: a new slot, nothing on its inputs.
  if (known.slot == 0 || known.hardwareId != identity.hardwareId) known = {identity.hardwareId, nextSlot_++, {}};
  return known.slot;
}

void KernelHost::ConnectLocked(int slotNumber, Slot& slot) {
  auto connect = [&](hardware::http::InterfaceHttp& http, const std::string& uid) {
    slot.uid = uid;
    http.server().AddPage(kVersionPage, "text/plain", slot.firmwareVersion);
    http.server().AddPage(kModelPage, "text/plain", slot.identity.modelName);
    // The request captures the slot number, not the slot: the interface may be pulled before the
    // delay is over, and EnterUpdateMode then finds nothing and returns.
    http.server().SetUpdateModeRequest(
        [this, slotNumber] { restarts_->Post(kRestartTime, [this, slotNumber] { EnterUpdateMode(slotNumber); }); });
  };
  // Each rack answers false for a device it does not hold, so the USB rack is asked only when the
  // PCI Express rack has not served it.
  if (!pcie_.WithHttp(slot.physical, connect)) usb_.WithHttp(slot.physical, connect);
}

// The update mode flag decides which rack is asked, so callers change it only after this call. The
// device pointer is cleared because the device is gone afterwards.
void KernelHost::PullLocked(Slot& slot) {
  if (slot.updateMode) {
    updateMode_.Unplug(slot.physical);
  } else if (!pcie_.Unplug(slot.physical)) {
    usb_.Unplug(slot.physical);
  }
  slot.physical = nullptr;
}

bool KernelHost::Unplug(int slot) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  if (found == slots_.end()) return false;
  const bool updateMode = found->second.updateMode;
  PullLocked(found->second);
  // The list is told of the removal with the same identity the interface was added with, which
  // differs in update mode.
  enumeration_.Removed(updateMode ? UpdateModeIdentity(found->second.identity) : found->second.identity, slot);
  slots_.erase(found);
  if (sockets_) sockets_->Flush();
  return true;
}

void KernelHost::EnterUpdateMode(int slotNumber) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slotNumber);
  // Runs some time after it was asked for. The slot may be empty by now, or a second request
  // within the delay may find the first already carried out.
  if (found == slots_.end() || found->second.updateMode) return;
  Slot& slot = found->second;
  PullLocked(slot);
  enumeration_.Removed(slot.identity, slotNumber);
  sockets_->Flush();
  // The firmware key is copied at this point, so a key set later counts from the next entry.
  hardware::usb::UpdateModeIdentity identity{slot.uid, slot.identity.modelName, kUpdateModeProductId, firmwareKey_};
  NTSTATUS status;
  slot.physical = updateMode_.Plug(
      identity, slot.updateFaults,
      [this, slotNumber](const std::string& version) {
        // The new version travels by value with the posted work, as the callback's argument need
        // not live until the restart.
        restarts_->Post(kRestartTime, [this, slotNumber, version] { LeaveUpdateMode(slotNumber, version); });
      },
      [this, slotNumber] { restarts_->Post(std::chrono::milliseconds(0), [this, slotNumber] { Unplug(slotNumber); }); },
      winUsbDriver_, &status);
  // Set before the result is checked; on failure the whole slot is erased, flag included.
  slot.updateMode = true;
  if (!slot.physical) {
    std::fprintf(stderr, "kernelhost: slot %d did not start in update mode (%08x)\n", slotNumber,
                 static_cast<unsigned>(status));
    // The slot becomes empty, but the known entry stays, so plugging the same unit in again gives
    // it the same slot and inputs.
    slots_.erase(found);
    return;
  }
  sockets_->Flush();
  enumeration_.Added(UpdateModeIdentity(slot.identity), slotNumber, "");
}

void KernelHost::LeaveUpdateMode(int slotNumber, const std::string& version) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slotNumber);
  // Only an interface still in update mode can leave it; one pulled during the delay is left
  // alone.
  if (found == slots_.end() || !found->second.updateMode) return;
  Slot& slot = found->second;
  PullLocked(slot);
  enumeration_.Removed(UpdateModeIdentity(slot.identity), slotNumber);
  sockets_->Flush();
  // The flag may change only now that PullLocked has taken the device out of the update mode rack.
  // Faults last for one stay in update mode and are cleared here.
  slot.updateMode = false;
  slot.updateFaults = {};
  // Stored ahead of ConnectLocked, which publishes it on the new web server's version page.
  slot.firmwareVersion = version;
  NTSTATUS status;
  // The unit returns under its old identifier and, on PCI Express, its old network port, so
  // programs find it where it was.
  slot.physical = slot.identity.bus == hardware::Bus::kPCIExpress
                      ? pcie_.Plug(slot.identity, slot.uid, driver_, &status, slot.networkPort)
                      : usb_.Plug(slot.identity, slot.uid, driver_, &status);
  sockets_->Flush();
  if (!slot.physical) {
    std::fprintf(stderr, "kernelhost: slot %d did not come back from update mode (%08x)\n", slotNumber,
                 static_cast<unsigned>(status));
    slots_.erase(found);
    return;
  }
  ConnectLocked(slotNumber, slot);
  RestoreInputSignalsLocked(slot);
  enumeration_.Added(slot.identity, slotNumber, slot.uid);
}

std::vector<PluggedInterface> KernelHost::Plugged() {
  std::lock_guard guard(lock_);
  std::vector<PluggedInterface> plugged;
  for (const auto& [number, slot] : slots_) {
    plugged.push_back({number, slot.identity, slot.uid, slot.updateMode, slot.firmwareVersion});
  }
  return plugged;
}

SlotsOfAdapters KernelHost::RunningSlots() {
  std::lock_guard guard(lock_);
  SlotsOfAdapters running;
  for (const auto& [number, slot] : slots_) {
    if (slot.updateMode) continue;
    // An adapter number of 0 means that the device has none, so such a slot is left out of the
    // map.
    if (const ULONG adapter = platform::portcls::AdapterNumberOn(slot.physical)) running[adapter] = number;
  }
  return running;
}

ULONG KernelHost::AdapterInSlot(int slot) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  if (found == slots_.end() || found->second.updateMode) return 0;
  return platform::portcls::AdapterNumberOn(found->second.physical);
}

bool KernelHost::InjectHttpFault(int slot, const hardware::http::AnswerFault& fault) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  return found != slots_.end() && !found->second.updateMode &&
         (pcie_.InjectHttpFault(found->second.physical, fault) || usb_.InjectHttpFault(found->second.physical, fault));
}

bool KernelHost::InjectUsbFault(int slot, const hardware::usb::UsbFault& fault) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  // Only the USB rack is asked, so a PCI Express interface gives false.
  return found != slots_.end() && !found->second.updateMode && usb_.InjectUsbFault(found->second.physical, fault);
}

bool KernelHost::InjectUpdateFault(int slot, const std::string& line, std::string* error) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  if (found == slots_.end()) {
    *error = "no interface in that slot";
    return false;
  }
  // Faults gather in the slot. In update mode they are passed on at once; otherwise
  // EnterUpdateMode hands them over when it plugs the interface.
  if (!hardware::usb::ApplyUpdateFault(found->second.updateFaults, line, error)) return false;
  if (found->second.updateMode) updateMode_.Inject(found->second.physical, found->second.updateFaults);
  return true;
}

void KernelHost::SetFirmwareKey(std::string publicKeyPem) {
  std::lock_guard guard(lock_);
  firmwareKey_ = std::move(publicKeyPem);
}

PDEVICE_OBJECT KernelHost::RunningInterfaceLocked(int slot, std::string* error) {
  auto found = slots_.find(slot);
  if (found == slots_.end() || found->second.updateMode) {
    *error = "no running interface in that slot";
    return nullptr;
  }
  return found->second.physical;
}

bool KernelHost::ApplyAudioSource(int slot, const std::string& line, std::string* error) {
  std::lock_guard guard(lock_);
  PDEVICE_OBJECT physical = RunningInterfaceLocked(slot, error);
  // The line is remembered only once a rack has accepted it, so a refused one is not played back
  // later.
  if (!physical || !ApplyAudioSourceLocked(physical, line, error)) return false;
  std::uint32_t input = 0;
  // The line's first word is the input number: a line starting with 3 replaces what was kept for
  // input 3 and leaves the other inputs alone.
  std::istringstream(line) >> input;
  known_[slots_[slot].uid].inputSignals[input] = line;
  return true;
}

bool KernelHost::ApplyAudioSourceLocked(PDEVICE_OBJECT physical, const std::string& line, std::string* error) {
  // An empty result means that the rack does not hold the device, and the next is asked. A result
  // of false is final: the rack holds it but refused the line.
  if (auto applied = usb_.ApplyAudioSource(physical, line, error)) return *applied;
  if (auto applied = pcie_.ApplyAudioSource(physical, line, error)) return *applied;
  *error = "no running interface in that slot";
  return false;
}

void KernelHost::RestoreInputSignalsLocked(const Slot& slot) {
  for (const auto& [input, line] : known_[slot.uid].inputSignals) {
    std::string error;
    // A file played on an input may have gone since; the input is silent then.
    if (!ApplyAudioSourceLocked(slot.physical, line, &error)) {
      std::fprintf(stderr, "kernelhost: input %u of %s: %s\n", input, slot.uid.c_str(), error.c_str());
    }
  }
}

bool KernelHost::SetSamplingRate(int slot, const std::string& line, std::string* error) {
  std::istringstream words(line);
  std::int64_t rate = 0;
  std::string rest;
  // Exactly one word is accepted: "48000" passes, "48000 x" fails because a second word can be
  // read, and "fast" fails as no number.
  if (!(words >> rate) || words >> rest || !hardware::http::IsSupportedRate(rate)) {
    *error = "usage: rate <slot> <44100|48000|88200|96000|176400|192000>";
    return false;
  }
  std::lock_guard guard(lock_);
  PDEVICE_OBJECT physical = RunningInterfaceLocked(slot, error);
  if (!physical) return false;
  auto write = [&](hardware::http::InterfaceHttp& http, const std::string& uid) {
    http.datastore().Set(hardware::http::SamplingRatePath(uid), hardware::http::DatastoreValue(rate));
  };
  return pcie_.WithHttp(physical, write) || usb_.WithHttp(physical, write);
}

std::optional<std::string> KernelHost::DescribeClock(int slot, std::string* error) {
  std::lock_guard guard(lock_);
  PDEVICE_OBJECT physical = RunningInterfaceLocked(slot, error);
  if (!physical) return std::nullopt;
  auto reading = pcie_.ReadClock(physical);
  if (!reading) reading = usb_.ReadClock(physical);
  if (!reading) {
    *error = "no running interface in that slot";
    return std::nullopt;
  }
  // Example: 96000 set while pass 4 still runs at 48000 gives "96000 48000 4".
  return std::to_string(reading->setRate) + " " + std::to_string(reading->running.rate) + " " +
         std::to_string(reading->running.number);
}

bool KernelHost::WaitForHeldPolls(int slot, const std::string& line, std::string* error) {
  const std::optional<int> count = platform::ParseDecimal<int>(line);
  if (!count || *count < 1) {
    *error = "usage: http-held <slot> <count>";
    return false;
  }
  PDEVICE_OBJECT physical = nullptr;
  {
    // Not held while waiting: the other commands go on meanwhile.
    std::lock_guard guard(lock_);
    physical = RunningInterfaceLocked(slot, error);
    if (!physical) return false;
  }
  // Kept apart from the result of WithHttp, which only tells whether a rack holds the device, not
  // whether the polls came in time.
  bool held = false;
  auto wait = [&](hardware::http::InterfaceHttp& http, const std::string&) {
    held = http.server().WaitForHeldPolls(static_cast<std::size_t>(*count), std::chrono::seconds(10));
  };
  if (!pcie_.WithHttp(physical, wait) && !usb_.WithHttp(physical, wait)) {
    *error = "no running interface in that slot";
    return false;
  }
  if (!held) *error = "fewer polls held than " + line + " after 10 s";
  return held;
}

bool KernelHost::ApplyMidi(int slot, const std::string& line, std::string* error) {
  std::lock_guard guard(lock_);
  PDEVICE_OBJECT physical = RunningInterfaceLocked(slot, error);
  if (!physical) return false;
  // As with audio sources, an empty result passes the line to the other rack, while false ends the
  // search.
  if (auto applied = usb_.ApplyMidi(physical, line, error)) return *applied;
  if (auto applied = pcie_.ApplyMidi(physical, line, error)) return *applied;
  *error = "no running interface in that slot";
  return false;
}

void KernelHost::UnplugAll() {
  // Plugged returns a copy and releases the lock, so Unplug can take it for each slot and erase
  // entries without disturbing this loop.
  for (const auto& plugged : Plugged()) Unplug(plugged.slot);
}

}  // namespace kernelhost
