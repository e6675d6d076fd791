#pragma once
// What a rack of simulated interfaces does whatever their bus: it makes new
// interfaces' identifiers, gives each interface its HTTP side (datastore, web server and
// proxy end) with a clock that follows the sampling rate written there,
// starts the driver on it, and finds it again by its physical device to pull
// it, fault its HTTP side, reach its HTTP side, or set its MIDI or its inputs'
// signal. A bus's rack says how an interface is made and pulled.
//
// `Plugged` is a RackedInterface, or made from one.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "hardware/audio/AudioClock.h"
#include "hardware/audio/SourceCommand.h"
#include "hardware/http/InterfaceHttpPort.h"
#include "hardware/http/SampleRateSetting.h"
#include "kernelhost/RackTable.h"
#include "platform/kernel/IoTypes.h"

namespace kernelhost {

// One plugged interface: its slot on the bus (with Insert, PhysicalDevice and
// Device), its audio (with Clock), its HTTP side and its identifier.
template <typename Slot, typename Audio>
struct RackedInterface {
  std::unique_ptr<Slot> slot;
  std::unique_ptr<Audio> audio;
  std::unique_ptr<hardware::http::InterfaceHttpPort> http;
  // The clock follows the sampling rate written to the datastore.
  std::unique_ptr<hardware::http::SampleRateSetting> rateSetting;
  std::string uid;
};

// An interface's clock as the kernel host reads it: the rate it is set to,
// which it takes at its next start of audio, and the pass it runs now.
struct ClockReading {
  std::uint32_t setRate = 0;
  hardware::audio::AudioClock::Pass running;
};

template <typename Plugged>
class InterfaceRack {
 public:
  InterfaceRack(const InterfaceRack&) = delete;
  InterfaceRack& operator=(const InterfaceRack&) = delete;

  // The next identifier of the rack's count, for an interface with no serial number of its own.
  std::string NewUid() {
    std::lock_guard guard(Lock());
    char made[17];
    std::snprintf(made, sizeof made, "%s%06x", uidPrefix_, ++serial_ & 0xFFFFFFu);
    return made;
  }
  // Pulls the interface out; false when `physical` is not one of the rack's.
  bool Unplug(PDEVICE_OBJECT physical) { return table_.Remove(physical); }
  // Puts a fault into the next answer of the interface's HTTP side; false when
  // `physical` is not one of the rack's.
  bool InjectHttpFault(PDEVICE_OBJECT physical, const hardware::http::AnswerFault& fault) {
    return table_.With(physical, [&](Plugged& plugged) { plugged.http->Http().InjectFault(fault); });
  }
  // Calls `use` with the interface's HTTP side and identifier; false when `physical` is not one of the rack's.
  bool WithHttp(PDEVICE_OBJECT physical,
                const std::function<void(hardware::http::InterfaceHttp& http, const std::string& uid)>& use) {
    return table_.With(physical, [&](Plugged& plugged) { use(plugged.http->Http(), plugged.uid); });
  }
  // Sets the interface's MIDI ("loopback", "off", "generate ..."); false with
  // the reason in `error` for a bad line; none when the device is not in the rack.
  std::optional<bool> ApplyMidi(PDEVICE_OBJECT physical, const std::string& line, std::string* error) {
    bool applied = false;
    if (!table_.With(physical, [&](Plugged& plugged) { applied = plugged.slot->Device().Midi().Apply(line, error); })) {
      return std::nullopt;
    }
    return applied;
  }
  // Chooses an input's signal ("<input> sine <hz> <level>", ...); false with the
  // reason in `error` for a bad line; none when the device is not in the rack.
  std::optional<bool> ApplyAudioSource(PDEVICE_OBJECT physical, const std::string& line, std::string* error) {
    bool applied = false;
    if (!table_.With(physical, [&](Plugged& plugged) {
          applied = hardware::audio::ApplySourceCommand(plugged.audio->Clock(), line, error);
        })) {
      return std::nullopt;
    }
    return applied;
  }
  // The interface's clock; none when the device is not in the rack.
  std::optional<ClockReading> ReadClock(PDEVICE_OBJECT physical) {
    ClockReading reading;
    if (!table_.With(physical, [&](Plugged& plugged) {
          const hardware::audio::AudioClock& clock = plugged.audio->Clock();
          reading = {clock.Format().rate, clock.RunningPass()};
        })) {
      return std::nullopt;
    }
    return reading;
  }

 protected:
  // Identifiers count up from `uidBase` + 1 under the rack's `uidPrefix`, so
  // racks of two computers, and the two buses' racks, hold interfaces that differ.
  InterfaceRack(const char* uidPrefix, unsigned uidBase, typename RackTable<Plugged>::Pull pull)
      : uidPrefix_(uidPrefix), serial_(uidBase), table_(pull) {}

  // Calls `use` with the interface, the rack's lock held; false when it is not in the rack.
  template <typename Use>
  bool With(PDEVICE_OBJECT physical, Use&& use) {
    return table_.With(physical, std::forward<Use>(use));
  }
  // Held by a plug from its start to its InsertLocked.
  std::mutex& Lock() { return table_.Lock(); }
  // The HTTP side and the clock's rate, in place before the driver starts:
  // the driver announces the interface at once, and a client's first request
  // must not reach a device model with no server behind it.
  template <typename Device>
  static void AddHttpSide(Plugged& plugged, Device& device) {
    plugged.http = std::make_unique<hardware::http::InterfaceHttpPort>(
        device.Core(), [&device](hardware::protocol::Bytes packet) { device.SendProxyPacket(std::move(packet)); });
    plugged.rateSetting = std::make_unique<hardware::http::SampleRateSetting>(
        plugged.http->Http().datastore(),
        [&clock = plugged.audio->Clock()](std::uint32_t rate) { clock.SetRate(rate); });
  }
  // Starts `driver` on the interface and keeps it; its physical device, or
  // null (the interface pulled) with the status of the failed start.
  PDEVICE_OBJECT InsertLocked(Plugged plugged, PDRIVER_OBJECT driver, NTSTATUS* status) {
    *status = plugged.slot->Insert(driver);
    if (!NT_SUCCESS(*status)) {
      table_.PullOne(plugged);
      return nullptr;
    }
    PDEVICE_OBJECT physical = plugged.slot->PhysicalDevice();
    table_.AddLocked(physical, std::move(plugged));
    return physical;
  }

 private:
  const char* const uidPrefix_;
  unsigned serial_ = 0;
  RackTable<Plugged> table_;  // pulls every interface still plugged when the rack goes
};

}  // namespace kernelhost
