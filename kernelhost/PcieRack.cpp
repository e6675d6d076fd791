#include "kernelhost/PcieRack.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace kernelhost {

PDEVICE_OBJECT PcieRack::Plug(const hardware::InterfaceIdentity& identity, const std::string& uid,
                              PDRIVER_OBJECT driver, NTSTATUS* status, std::uint16_t networkPort) {
  std::lock_guard guard(Lock());
  PluggedPcieInterface plugged;
  plugged.uid = uid;
  plugged.slot = hardware::pcie::PcieSlot::Make(identity, plugged.uid);
  hardware::pcie::PcieInterface& device = plugged.slot->Device();
  plugged.audio = std::make_unique<hardware::audio::PcieInterfaceAudio>(device);
  AddHttpSide(plugged, device);
  if (networkPort != 0) {
    try {
      plugged.network = std::make_unique<hardware::network::NetworkPresence>(
          plugged.http->Http().server(), identity.modelName, plugged.uid, networkPort);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "kernelhost: port %u not served: %s\n", networkPort, failure.what());
      *status = STATUS_UNSUCCESSFUL;
      Pull(plugged);
      return nullptr;
    }
  }
  return InsertLocked(std::move(plugged), driver, status);
}

void PcieRack::Pull(PluggedPcieInterface& plugged) {
  // The HTTP side and the clock go first: both reach the host through the device
  // model. The network goes before the HTTP server it serves.
  plugged.network.reset();
  plugged.rateSetting.reset();
  plugged.http.reset();
  plugged.audio.reset();
  plugged.slot.reset();
}

}  // namespace kernelhost
