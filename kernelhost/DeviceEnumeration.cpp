/*
 * Keeps one registry key per plugged device, so that watchers of the subtree see it come and go.
 * The constructor empties the subtree, Added fills a key and Removed deletes it. Both derive the
 * key from the identity and instance alone, so a removal must pass the same two values as the
 * addition did.
 */
#include "kernelhost/DeviceEnumeration.h"

#include "platform/registry/RegistryString.h"

namespace kernelhost {
namespace {

constexpr const char* kEnumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";

}  // namespace

DeviceEnumeration::DeviceEnumeration() {
  store_.DeleteKey(kEnumKey);
  store_.CreateKey(kEnumKey);
}

void DeviceEnumeration::Added(const hardware::InterfaceIdentity& identity, int instance,
                              const std::string& serialNumber) {
  const std::string key = InstanceKey(identity, instance);
  store_.CreateKey(key);
  store_.SetValue(key, "HardwareID", platform::registry::StringValue(identity.hardwareId));
  if (!serialNumber.empty()) {
    store_.SetValue(key, "SerialNumber", platform::registry::StringValue(hardware::Utf16(serialNumber)));
  }
  // Last: a reader that finds the name finds the rest.
  store_.SetValue(key, "DeviceDesc", platform::registry::StringValue(hardware::Utf16(identity.modelName)));
}

void DeviceEnumeration::Removed(const hardware::InterfaceIdentity& identity, int instance) {
  store_.DeleteKey(InstanceKey(identity, instance));
}

std::string DeviceEnumeration::InstanceKey(const hardware::InterfaceIdentity& identity, int instance) {
  // Units with the same hardware id share a parent key and differ in the last part, as in
  // "<hardware id>\1" and "<hardware id>\2".
  return platform::registry::JoinKeyPath(platform::registry::JoinKeyPath(kEnumKey, hardware::Utf8(identity.hardwareId)),
                                         std::to_string(instance));
}

}  // namespace kernelhost
