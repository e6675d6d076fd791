#include "kernelhost/UsbRack.h"

#include <utility>

namespace kernelhost {

PDEVICE_OBJECT UsbRack::Plug(const hardware::InterfaceIdentity& identity, const std::string& uid, PDRIVER_OBJECT driver,
                             NTSTATUS* status) {
  std::lock_guard guard(Lock());
  PluggedUsbInterface plugged;
  plugged.uid = uid;
  hardware::usb::UsbModel model;
  model.channels = identity.channels;
  plugged.slot = hardware::usb::UsbSlot::Make(identity, plugged.uid, model);
  hardware::usb::UsbInterface& device = plugged.slot->Device();
  plugged.audio = std::make_unique<hardware::audio::UsbInterfaceAudio>(
      device, hardware::audio::AudioFormat{48000, device.Model().channels, device.Model().channels});
  AddHttpSide(plugged, device);
  return InsertLocked(std::move(plugged), driver, status);
}

bool UsbRack::InjectUsbFault(PDEVICE_OBJECT physical, const hardware::usb::UsbFault& fault) {
  return With(physical, [&](PluggedUsbInterface& plugged) { plugged.slot->Device().Inject(fault); });
}

void UsbRack::Pull(PluggedUsbInterface& plugged) {
  // The device is pulled first, so nothing runs on its audio or HTTP side
  // while they go; then the HTTP side, which reaches the host through the
  // device model, and the audio before the device model it is attached to.
  plugged.slot->Device().Remove();
  plugged.rateSetting.reset();
  plugged.http.reset();
  plugged.audio.reset();
  plugged.slot.reset();
}

}  // namespace kernelhost
