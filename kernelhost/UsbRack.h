#pragma once
// The simulated USB interfaces of the kernel host, each plugged into the USB
// bus stand-in with its audio clock moved on by the bus's microframes and its
// own HTTP side (datastore, web server and proxy end), so programs reach it
// through the driver as they would a real one.

#include <memory>
#include <string>

#include "hardware/audio/UsbInterfaceAudio.h"
#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/usb/UsbSlot.h"
#include "kernelhost/InterfaceRack.h"
#include "platform/kernel/IoTypes.h"

namespace kernelhost {

using PluggedUsbInterface = RackedInterface<hardware::usb::UsbSlot, hardware::audio::UsbInterfaceAudio>;

class UsbRack : public InterfaceRack<PluggedUsbInterface> {
 public:
  // Identifiers count up from `uidBase` + 1 under a prefix of their own
  // ("0001f2fffd"), so they never meet those of the PCI Express rack.
  explicit UsbRack(unsigned uidBase = 0) : InterfaceRack("0001f2fffd", uidBase, Pull) {}

  // Plugs the interface whose identifier is `uid` and starts `driver` on it;
  // its physical device, or null with the status of the failed start.
  PDEVICE_OBJECT Plug(const hardware::InterfaceIdentity& identity, const std::string& uid, PDRIVER_OBJECT driver,
                      NTSTATUS* status);
  // Puts a fault into the interface's USB side; false when `physical` is not one of the rack's.
  bool InjectUsbFault(PDEVICE_OBJECT physical, const hardware::usb::UsbFault& fault);

 private:
  static void Pull(PluggedUsbInterface& plugged);
};

}  // namespace kernelhost
