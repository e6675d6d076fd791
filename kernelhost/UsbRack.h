#pragma once
// The simulated USB interfaces of the kernel host, each plugged into the USB
// bus stand-in with its audio clock moved on by the bus's microframes and its
// own HTTP side (datastore, web server and proxy end), so programs reach it
// through the driver as they would a real one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hardware/audio/UsbInterfaceAudio.h"
#include "hardware/http/InterfaceHttpPort.h"
#include "hardware/http/SampleRateSetting.h"
#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/usb/UsbSlot.h"
#include "kernelhost/RackTable.h"
#include "platform/kernel/IoTypes.h"

namespace kernelhost {

class UsbRack {
 public:
  // Identifiers count up from `uidBase` + 1 under a prefix of their own
  // ("0001f2fffd"), so they never meet those of the PCI Express rack.
  explicit UsbRack(unsigned uidBase = 0) : serial_(uidBase) {}
  UsbRack(const UsbRack&) = delete;
  UsbRack& operator=(const UsbRack&) = delete;

  // Plugs an interface and starts `driver` on it; its physical device, or null
  // with the status of the failed start.
  // An interface coming back from its update mode keeps its `uid`.
  PDEVICE_OBJECT Plug(const hardware::InterfaceIdentity& identity, PDRIVER_OBJECT driver, NTSTATUS* status,
                      const std::string& uid = {});
  // Pulls the interface out; false when `physical` is not one of the rack's.
  bool Unplug(PDEVICE_OBJECT physical);
  // Puts a fault into the next answer of the interface's HTTP side; false when
  // `physical` is not one of the rack's.
  bool InjectHttpFault(PDEVICE_OBJECT physical, const hardware::http::AnswerFault& fault);
  // Calls `use` with the interface's HTTP side and identifier; false when `physical` is not one of the rack's.
  bool WithHttp(PDEVICE_OBJECT physical,
                const std::function<void(hardware::http::InterfaceHttp& http, const std::string& uid)>& use);
  // Puts a fault into the interface's USB side; false when `physical` is not one of the rack's.
  bool InjectUsbFault(PDEVICE_OBJECT physical, const hardware::usb::UsbFault& fault);
  // Chooses an input's signal ("<input> sine <hz> <level>", ...); false with the
  // reason in `error` for a bad line; none when the device is not in the rack.
  // Sets the interface's MIDI ("loopback", "off", "generate ..."); false with
  // the reason in `error` for a bad line; none when the device is not in the rack.
  std::optional<bool> ApplyMidi(PDEVICE_OBJECT physical, const std::string& line, std::string* error);
  std::optional<bool> ApplyAudioSource(PDEVICE_OBJECT physical, const std::string& line, std::string* error);

 private:
  struct Plugged {
    std::unique_ptr<hardware::usb::UsbSlot> slot;
    std::unique_ptr<hardware::audio::UsbInterfaceAudio> audio;
    std::unique_ptr<hardware::http::InterfaceHttpPort> http;
    // The clock follows the sampling rate written to the datastore.
    std::unique_ptr<hardware::http::SampleRateSetting> rateSetting;
    std::string uid;
  };

  static void Pull(Plugged& plugged);

  unsigned serial_ = 0;
  RackTable<Plugged> table_{Pull};  // pulls every interface still plugged when the rack goes
};

}  // namespace kernelhost
