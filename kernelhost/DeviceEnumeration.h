#pragma once
// The keys the system keeps for the devices plugged into it,
// "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\<hardware id>\<instance>":
// programs watch that subtree to learn that devices came or went (a program
// started before any interface opens the driver's control device then). Each
// names its device ("DeviceDesc") and, for an interface, its serial number
// ("SerialNumber"), by which programs tell a unit plugged again from another.

#include <string>

#include "hardware/identity/InterfaceIdentity.h"
#include "platform/registry/RegistryStore.h"

namespace kernelhost {

class DeviceEnumeration {
 public:
  // A fresh start: keys left by an earlier run name no device.
  DeviceEnumeration();

  // `serialNumber` empty: a device that shows none (an interface in update mode).
  void Added(const hardware::InterfaceIdentity& identity, int instance, const std::string& serialNumber);
  void Removed(const hardware::InterfaceIdentity& identity, int instance);

 private:
  static std::string InstanceKey(const hardware::InterfaceIdentity& identity, int instance);

  platform::registry::RegistryStore store_;
};

}  // namespace kernelhost
