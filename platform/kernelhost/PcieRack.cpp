/*
 * Plugs simulated PCI Express interfaces into a driver and keeps each one's slot, audio side, HTTP
 * port and rate subscription together, keyed by physical device object. Plug builds the parts and
 * inserts the slot last; Pull takes them apart for Unplug, the destructor and a failed insertion.
 * The other methods look up an entry and pass the request to its HTTP side or clock. Public
 * methods hold the rack's lock throughout, so no entry is pulled while another call uses it.
 */
#include "platform/kernelhost/PcieRack.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <variant>
#include <utility>

#include "hardware/audio/SourceCommand.h"

namespace kernelhost {

namespace {

constexpr std::int64_t kHighestRate = 384000;

// "avb/<uid>/cfg/0/current_sampling_rate"
bool IsSamplingRatePath(const std::string& path) {
  constexpr std::string_view kSuffix = "/cfg/0/current_sampling_rate";
  // The strict size test demands a non-empty uid: "avb//cfg/0/current_sampling_rate" has exactly 4
  // characters plus the suffix and is refused.
  return path.starts_with("avb/") && path.ends_with(kSuffix) && path.size() > 4 + kSuffix.size();
}

}  // namespace

PcieRack::~PcieRack() {
  std::lock_guard guard(lock_);
  for (auto& [physical, plugged] : plugged_) Pull(plugged);
}

PDEVICE_OBJECT PcieRack::Plug(const hardware::InterfaceIdentity& identity, PDRIVER_OBJECT driver, NTSTATUS* status) {
  std::lock_guard guard(lock_);
  char uid[17];
  // Ten fixed digits and six from the low 24 bits of the serial fill the 16 characters before the
  // terminator; serial 1 gives 0001f2fffe000001.
  std::snprintf(uid, sizeof uid, "0001f2fffe%06x", ++serial_ & 0xFFFFFFu);
  Plugged plugged;
  plugged.slot = hardware::pcie::PcieSlot::Make(identity, uid);
  hardware::pcie::PcieInterface& device = plugged.slot->Device();
  // The interface's HTTP side and clock are in place before the driver starts
  // on it: the driver announces the interface at once, and a client's first
  // request must not reach a device model with no server behind it.
  plugged.audio = std::make_unique<hardware::audio::PcieInterfaceAudio>(device);
  plugged.http = std::make_unique<hardware::http::InterfaceHttpPort>(
      device.Core(), [&device](hardware::protocol::Bytes packet) { device.SendProxyPacket(std::move(packet)); });
  plugged.rateFollower.emplace(plugged.http->Http().datastore().Subscribe(
      [&clock = plugged.audio->Clock()](const std::string& path, const hardware::http::DatastoreValue& value,
                                        std::uint64_t) {
        // A value of another type gives null and is ignored, as are rates outside 1 to 384000; the
        // clock then keeps its rate.
        const auto* rate = std::get_if<std::int64_t>(&value);
        if (rate && IsSamplingRatePath(path) && *rate > 0 && *rate <= kHighestRate) {
          clock.SetRate(static_cast<uint32_t>(*rate));
        }
      }));
  *status = plugged.slot->Insert(driver);
  if (!NT_SUCCESS(*status)) {
    Pull(plugged);
    return nullptr;
  }
  PDEVICE_OBJECT physical = plugged.slot->PhysicalDevice();
  // Only the owning pointers move, so the device and clock references captured by the callbacks
  // above stay valid.
  plugged_.emplace(physical, std::move(plugged));
  return physical;
}

bool PcieRack::Unplug(PDEVICE_OBJECT physical) {
  std::lock_guard guard(lock_);
  auto found = plugged_.find(physical);
  if (found == plugged_.end()) return false;
  Pull(found->second);
  plugged_.erase(found);
  return true;
}

bool PcieRack::InjectHttpFault(PDEVICE_OBJECT physical, const hardware::http::AnswerFault& fault) {
  std::lock_guard guard(lock_);
  auto found = plugged_.find(physical);
  if (found == plugged_.end()) return false;
  found->second.http->Http().InjectFault(fault);
  return true;
}

bool PcieRack::ApplyAudioSource(PDEVICE_OBJECT physical, const std::string& line, std::string* error) {
  std::lock_guard guard(lock_);
  auto found = plugged_.find(physical);
  if (found == plugged_.end()) {
    *error = "not a PCI Express interface";
    return false;
  }
  return hardware::audio::ApplySourceCommand(found->second.audio->Clock(), line, error);
}

// Called with lock_ held. The rate subscription goes before the audio side because its callback
// refers to that clock, and the slot goes last because the HTTP port's send callback refers to its
// device.
void PcieRack::Pull(Plugged& plugged) {
  // The HTTP side and the clock go first: both reach the host through the device model.
  plugged.rateFollower.reset();
  plugged.http.reset();
  plugged.audio.reset();
  plugged.slot.reset();
}

}  // namespace kernelhost
