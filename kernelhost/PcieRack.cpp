#include "kernelhost/PcieRack.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "hardware/audio/SourceCommand.h"

namespace kernelhost {

PDEVICE_OBJECT PcieRack::Plug(const hardware::InterfaceIdentity& identity, PDRIVER_OBJECT driver, NTSTATUS* status,
                              std::uint16_t networkPort, const std::string& givenUid) {
  std::lock_guard guard(table_.Lock());
  char made[17];
  if (givenUid.empty()) std::snprintf(made, sizeof made, "0001f2fffe%06x", ++serial_ & 0xFFFFFFu);
  const std::string uid = givenUid.empty() ? std::string(made) : givenUid;
  Plugged plugged;
  plugged.uid = uid;
  plugged.slot = hardware::pcie::PcieSlot::Make(identity, uid);
  hardware::pcie::PcieInterface& device = plugged.slot->Device();
  // The interface's HTTP side and clock are in place before the driver starts
  // on it: the driver announces the interface at once, and a client's first
  // request must not reach a device model with no server behind it.
  plugged.audio = std::make_unique<hardware::audio::PcieInterfaceAudio>(device);
  plugged.http = std::make_unique<hardware::http::InterfaceHttpPort>(
      device.Core(), [&device](hardware::protocol::Bytes packet) { device.SendProxyPacket(std::move(packet)); });
  plugged.rateSetting = std::make_unique<hardware::http::SampleRateSetting>(
      plugged.http->Http().datastore(),
      [&clock = plugged.audio->Clock()](std::uint32_t rate) { clock.SetRate(rate); });
  if (networkPort != 0) {
    try {
      plugged.network = std::make_unique<hardware::network::NetworkPresence>(
          plugged.http->Http().server(), identity.modelName, uid, networkPort);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "kernelhost: port %u not served: %s\n", networkPort, failure.what());
      *status = STATUS_UNSUCCESSFUL;
      Pull(plugged);
      return nullptr;
    }
  }
  *status = plugged.slot->Insert(driver);
  if (!NT_SUCCESS(*status)) {
    Pull(plugged);
    return nullptr;
  }
  PDEVICE_OBJECT physical = plugged.slot->PhysicalDevice();
  table_.AddLocked(physical, std::move(plugged));
  return physical;
}

bool PcieRack::Unplug(PDEVICE_OBJECT physical) { return table_.Remove(physical); }

bool PcieRack::InjectHttpFault(PDEVICE_OBJECT physical, const hardware::http::AnswerFault& fault) {
  return table_.With(physical, [&](Plugged& plugged) { plugged.http->Http().InjectFault(fault); });
}

bool PcieRack::WithHttp(PDEVICE_OBJECT physical,
                        const std::function<void(hardware::http::InterfaceHttp&, const std::string&)>& use) {
  return table_.With(physical, [&](Plugged& plugged) { use(plugged.http->Http(), plugged.uid); });
}

bool PcieRack::ApplyAudioSource(PDEVICE_OBJECT physical, const std::string& line, std::string* error) {
  bool applied = false;
  if (!table_.With(physical, [&](Plugged& plugged) {
        applied = hardware::audio::ApplySourceCommand(plugged.audio->Clock(), line, error);
      })) {
    *error = "not a PCI Express interface";
  }
  return applied;
}

std::optional<bool> PcieRack::ApplyMidi(PDEVICE_OBJECT physical, const std::string& line, std::string* error) {
  bool applied = false;
  if (!table_.With(physical, [&](Plugged& plugged) { applied = plugged.slot->Device().Midi().Apply(line, error); })) {
    return std::nullopt;
  }
  return applied;
}

void PcieRack::Pull(Plugged& plugged) {
  // The HTTP side and the clock go first: both reach the host through the device
  // model. The network goes before the HTTP server it serves.
  plugged.network.reset();
  plugged.rateSetting.reset();
  plugged.http.reset();
  plugged.audio.reset();
  plugged.slot.reset();
}

}  // namespace kernelhost
