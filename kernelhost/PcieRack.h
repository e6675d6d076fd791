#pragma once
// The simulated PCI Express interfaces of the kernel host, each in its slot on
// the bus stand-in with its own real-time audio clock and its own HTTP side
// (datastore, web server and proxy end), so programs reach it through the
// driver as they would a real one.

#include <cstdint>
#include <memory>
#include <string>

#include "hardware/audio/PcieInterfaceAudio.h"
#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/network/NetworkPresence.h"
#include "hardware/pcie/PcieSlot.h"
#include "kernelhost/InterfaceRack.h"
#include "platform/kernel/IoTypes.h"

namespace kernelhost {

struct PluggedPcieInterface : RackedInterface<hardware::pcie::PcieSlot, hardware::audio::PcieInterfaceAudio> {
  std::unique_ptr<hardware::network::NetworkPresence> network;
};

class PcieRack : public InterfaceRack<PluggedPcieInterface> {
 public:
  // Identifiers count up from `uidBase` + 1 under the prefix "0001f2fffe".
  explicit PcieRack(unsigned uidBase = 0) : InterfaceRack("0001f2fffe", uidBase, Pull) {}

  // Plugs the interface whose identifier is `uid` and starts `driver` on it;
  // its physical device, or null with the status of the failed start.
  // With a `networkPort` the interface also serves its pages on that port and
  // announces itself on the network.
  PDEVICE_OBJECT Plug(const hardware::InterfaceIdentity& identity, const std::string& uid, PDRIVER_OBJECT driver,
                      NTSTATUS* status, std::uint16_t networkPort = 0);

 private:
  static void Pull(PluggedPcieInterface& plugged);
};

}  // namespace kernelhost
