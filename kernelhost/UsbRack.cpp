#include "kernelhost/UsbRack.h"

#include <cstdio>
#include <utility>

#include "hardware/audio/SourceCommand.h"

namespace kernelhost {

PDEVICE_OBJECT UsbRack::Plug(const hardware::InterfaceIdentity& identity, PDRIVER_OBJECT driver, NTSTATUS* status,
                             const std::string& givenUid) {
  std::lock_guard guard(table_.Lock());
  char made[17];
  if (givenUid.empty()) std::snprintf(made, sizeof made, "0001f2fffd%06x", ++serial_ & 0xFFFFFFu);
  const std::string uid = givenUid.empty() ? std::string(made) : givenUid;
  Plugged plugged;
  plugged.uid = uid;
  hardware::usb::UsbModel model;
  model.channels = identity.channels;
  plugged.slot = hardware::usb::UsbSlot::Make(identity, uid, model);
  hardware::usb::UsbInterface& device = plugged.slot->Device();
  // The HTTP side and the audio are in place before the driver starts: it
  // announces the interface at once, and a client's first request must find a server.
  plugged.audio = std::make_unique<hardware::audio::UsbInterfaceAudio>(
      device, hardware::audio::AudioFormat{48000, device.Model().channels, device.Model().channels});
  plugged.http = std::make_unique<hardware::http::InterfaceHttpPort>(
      device.Core(), [&device](hardware::protocol::Bytes packet) { device.SendProxyPacket(std::move(packet)); });
  plugged.rateSetting = std::make_unique<hardware::http::SampleRateSetting>(
      plugged.http->Http().datastore(), [&clock = plugged.audio->Clock()](std::uint32_t rate) { clock.SetRate(rate); });
  *status = plugged.slot->Insert(driver);
  if (!NT_SUCCESS(*status)) {
    Pull(plugged);
    return nullptr;
  }
  PDEVICE_OBJECT physical = plugged.slot->PhysicalDevice();
  table_.AddLocked(physical, std::move(plugged));
  return physical;
}

bool UsbRack::Unplug(PDEVICE_OBJECT physical) { return table_.Remove(physical); }

bool UsbRack::InjectHttpFault(PDEVICE_OBJECT physical, const hardware::http::AnswerFault& fault) {
  return table_.With(physical, [&](Plugged& plugged) { plugged.http->Http().InjectFault(fault); });
}

bool UsbRack::WithHttp(PDEVICE_OBJECT physical,
                       const std::function<void(hardware::http::InterfaceHttp&, const std::string&)>& use) {
  return table_.With(physical, [&](Plugged& plugged) { use(plugged.http->Http(), plugged.uid); });
}

bool UsbRack::InjectUsbFault(PDEVICE_OBJECT physical, const hardware::usb::UsbFault& fault) {
  return table_.With(physical, [&](Plugged& plugged) { plugged.slot->Device().Inject(fault); });
}

std::optional<bool> UsbRack::ApplyAudioSource(PDEVICE_OBJECT physical, const std::string& line, std::string* error) {
  bool applied = false;
  if (!table_.With(physical, [&](Plugged& plugged) {
        applied = hardware::audio::ApplySourceCommand(plugged.audio->Clock(), line, error);
      })) {
    return std::nullopt;
  }
  return applied;
}

std::optional<bool> UsbRack::ApplyMidi(PDEVICE_OBJECT physical, const std::string& line, std::string* error) {
  bool applied = false;
  if (!table_.With(physical, [&](Plugged& plugged) { applied = plugged.slot->Device().Midi().Apply(line, error); })) {
    return std::nullopt;
  }
  return applied;
}

void UsbRack::Pull(Plugged& plugged) {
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
