#pragma once
// The simulated PCI Express interfaces of the kernel host, each in its slot on
// the bus stand-in with its own real-time audio clock and its own HTTP side
// (datastore, web server and proxy end), so programs reach it through the
// driver as they would a real one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hardware/audio/PcieInterfaceAudio.h"
#include "hardware/http/InterfaceHttpPort.h"
#include "hardware/http/SampleRateSetting.h"
#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/network/NetworkPresence.h"
#include "hardware/pcie/PcieSlot.h"
#include "kernelhost/RackTable.h"
#include "platform/kernel/IoTypes.h"

namespace kernelhost {

class PcieRack {
 public:
  // Identifiers count up from `uidBase` + 1, so racks of two computers can
  // hold interfaces that differ.
  explicit PcieRack(unsigned uidBase = 0) : serial_(uidBase) {}
  PcieRack(const PcieRack&) = delete;
  PcieRack& operator=(const PcieRack&) = delete;

  // Plugs an interface and starts `driver` on it; its physical device, or null
  // with the status of the failed start. Each gets an identifier of its own.
  // With a `networkPort` the interface also serves its pages on that port and
  // announces itself on the network.
  // An interface coming back from its update mode keeps its `uid`.
  PDEVICE_OBJECT Plug(const hardware::InterfaceIdentity& identity, PDRIVER_OBJECT driver, NTSTATUS* status,
                      std::uint16_t networkPort = 0, const std::string& uid = {});
  // Pulls the interface out; false when `physical` is not one of the rack's.
  bool Unplug(PDEVICE_OBJECT physical);
  // Puts a fault into the next answer of the interface's HTTP side; false when
  // `physical` is not one of the rack's.
  bool InjectHttpFault(PDEVICE_OBJECT physical, const hardware::http::AnswerFault& fault);
  // Calls `use` with the interface's HTTP side and identifier; false when `physical` is not one of the rack's.
  bool WithHttp(PDEVICE_OBJECT physical,
                const std::function<void(hardware::http::InterfaceHttp& http, const std::string& uid)>& use);
  // Chooses an input's signal ("<input> sine <hz> <level>", ...); false with the
  // reason in `error` for a bad line or a device not in the rack.
  // Sets the interface's MIDI ("loopback", "off", "generate ..."); false with
  // the reason in `error` for a bad line; none when the device is not in the rack.
  std::optional<bool> ApplyMidi(PDEVICE_OBJECT physical, const std::string& line, std::string* error);
  bool ApplyAudioSource(PDEVICE_OBJECT physical, const std::string& line, std::string* error);

 private:
  struct Plugged {
    std::unique_ptr<hardware::pcie::PcieSlot> slot;
    std::unique_ptr<hardware::audio::PcieInterfaceAudio> audio;
    std::unique_ptr<hardware::http::InterfaceHttpPort> http;
    // The clock follows the sampling rate written to the datastore.
    std::unique_ptr<hardware::http::SampleRateSetting> rateSetting;
    std::unique_ptr<hardware::network::NetworkPresence> network;
    std::string uid;
  };

  static void Pull(Plugged& plugged);

  unsigned serial_ = 0;
  RackTable<Plugged> table_{Pull};  // pulls every interface still plugged when the rack goes
};

}  // namespace kernelhost
