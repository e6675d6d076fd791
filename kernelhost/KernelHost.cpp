#include "kernelhost/KernelHost.h"

#include <cstdio>

#include "WDM/DriverEntry.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/Pool.h"
#include "kernelhost/BusBindings.h"
#include "kernelhost/DeviceSockets.h"

namespace kernelhost {

namespace {
constexpr char16_t kDriverName[] = u"\\Driver\\Tessaro";
constexpr char16_t kServiceKey[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Tessaro";
}  // namespace

KernelHost::KernelHost(unsigned uidBase)
    : sockets_(std::make_unique<DeviceSockets>(runtime_.Io(), janitor_)), pcie_(uidBase), usb_(uidBase) {}

KernelHost::~KernelHost() {
  // Programs still connected get cleanup and close first, as if they had closed
  // their handles; then the interfaces go, then the driver.
  sockets_->Flush();
  sockets_.reset();
  UnplugAll();
  if (driver_) {
    runtime_.Io().UnloadDriver(driver_);
    std::string leaks = runtime_.Pool().LeakReport();
    if (!leaks.empty()) std::fputs(leaks.c_str(), stderr);
  }
  UnbindSimulatedBuses();
}

bool KernelHost::Start(NTSTATUS* status) {
  BindSimulatedBuses();
  *status = runtime_.Io().LoadDriver(kDriverName, DriverEntry, kServiceKey, &driver_);
  return NT_SUCCESS(*status);
}

int KernelHost::Plug(const hardware::InterfaceIdentity& identity, NTSTATUS* status, std::uint16_t networkPort) {
  std::lock_guard guard(lock_);
  PDEVICE_OBJECT physical = nullptr;
  if (identity.bus == hardware::Bus::kPCIExpress) {
    physical = pcie_.Plug(identity, driver_, status, networkPort);
  } else if (networkPort != 0) {
    *status = STATUS_NOT_SUPPORTED;
  } else {
    physical = usb_.Plug(identity, driver_, status);
  }
  sockets_->Flush();
  if (!NT_SUCCESS(*status)) return -1;
  int slot = nextSlot_++;
  slots_.emplace(slot, std::make_pair(identity, physical));
  enumeration_.Added(identity, slot);
  return slot;
}

bool KernelHost::Unplug(int slot) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  if (found == slots_.end()) return false;
  if (!pcie_.Unplug(found->second.second)) usb_.Unplug(found->second.second);
  enumeration_.Removed(found->second.first, slot);
  slots_.erase(found);
  if (sockets_) sockets_->Flush();
  return true;
}

std::vector<PluggedInterface> KernelHost::Plugged() {
  std::lock_guard guard(lock_);
  std::vector<PluggedInterface> plugged;
  for (const auto& [slot, entry] : slots_) plugged.push_back({slot, entry.first});
  return plugged;
}

bool KernelHost::InjectHttpFault(int slot, const hardware::http::AnswerFault& fault) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  return found != slots_.end() &&
         (pcie_.InjectHttpFault(found->second.second, fault) || usb_.InjectHttpFault(found->second.second, fault));
}

bool KernelHost::InjectUsbFault(int slot, const hardware::usb::UsbFault& fault) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  return found != slots_.end() && usb_.InjectUsbFault(found->second.second, fault);
}

bool KernelHost::ApplyAudioSource(int slot, const std::string& line, std::string* error) {
  std::lock_guard guard(lock_);
  auto found = slots_.find(slot);
  if (found == slots_.end()) {
    *error = "no interface in that slot";
    return false;
  }
  if (auto applied = usb_.ApplyAudioSource(found->second.second, line, error)) return *applied;
  return pcie_.ApplyAudioSource(found->second.second, line, error);
}

void KernelHost::UnplugAll() {
  for (const auto& plugged : Plugged()) Unplug(plugged.slot);
}

}  // namespace kernelhost
