/*
 * Builds the entries a new datastore starts with: fixed settings written one by one, and banks of
 * channels generated from two tables. Because Datastore::Set takes only existing paths and values
 * of their own type, what is put in here settles which paths can ever be written and with what
 * type. The values are therefore spelled out as 64-bit integers, strings or a real.
 */
#include "hardware/http/DefaultDatastore.h"

#include <cstdint>

#include "hardware/identity/ComputerChannels.h"

namespace hardware::http {
namespace {

struct Bank {
  const char* name;
  const char* mode;
  int channels;
};

// Inputs of the interface (what the computer plays lands in "Computer") and its
// outputs (what the computer records comes from "Computer").
constexpr int kComputer = static_cast<int>(kComputerChannels);
// A bank's position is its number in the path. "Computer" stands at 1 among the inputs, the number
// the output sources start with, so moving it means changing those sources too.
constexpr Bank kInputBanks[] = {{"Analog", "analog", 8}, {"Computer", "computer", kComputer}, {"AVB Stream In 1", "avb", 8}};
constexpr Bank kOutputBanks[] = {{"Analog", "analog", 8}, {"Computer", "computer", kComputer}, {"Optical", "toslink", 8}};

// Paths count channels from 0 and default names from 1: input bank 0, channel 0 has the path
// "ext/ibank/0/ch/0/defaultName" and the value "Analog 1".
void AddBanks(Datastore::Entries& entries, const std::string& side, const Bank* banks, int count, bool withSources) {
  for (int b = 0; b < count; ++b) {
    const std::string prefix = side + std::to_string(b) + "/";
    entries[prefix + "name"] = std::string(banks[b].name);
    entries[prefix + "mode"] = std::string(banks[b].mode);
    entries[prefix + "calcCh"] = std::int64_t{banks[b].channels};
    entries[prefix + "numCh"] = std::int64_t{banks[b].channels};
    for (int k = 0; k < banks[b].channels; ++k) {
      const std::string channel = prefix + "ch/" + std::to_string(k) + "/";
      entries[channel + "name"] = std::string();
      entries[channel + "defaultName"] = std::string(banks[b].name) + " " + std::to_string(k + 1);
      if (withSources) {
        // Each output plays the computer channel of the same number.
        entries[channel + "src"] = "1:" + std::to_string(k);
      }
    }
  }
}

}  // namespace

Datastore::Entries DefaultDatastoreEntries(const std::string& uid) {
  Datastore::Entries entries;
  // The uid is part of these paths, so they differ from one interface to another.
  const std::string avb = "avb/" + uid + "/cfg/0/";
  entries[avb + "current_sampling_rate"] = std::int64_t{48000};
  entries[avb + "clockLocked"] = std::int64_t{1};
  entries["ext/configuredRate"] = std::int64_t{48000};
  entries["ext/clockLocked"] = std::int64_t{1};
  entries["ext/dmaEnabled"] = std::int64_t{1};

  entries["host/mode"] = std::string("UAC");
  entries["host/os"] = std::string();
  entries["host/driver_version"] = std::string();
  entries["host/win/current_buffer_size_1x"] = std::int64_t{64};
  entries["host/win/current_safety_offset_1x"] = std::int64_t{32};
  entries["host/win/buffer_sizes_1x"] = std::string();
  entries["host/win/safety_offsets_1x"] = std::string();
  entries["host/win/interrupt_capable"] = std::int64_t{1};
  entries["host/win/enable_interrupts"] = std::int64_t{0};

  AddBanks(entries, "ext/ibank/", kInputBanks, std::size(kInputBanks), false);
  AddBanks(entries, "ext/obank/", kOutputBanks, std::size(kOutputBanks), true);

  entries["ext/footswitch/mode"] = std::string("keypress");
  entries["ext/footswitch/keypress/state"] = std::int64_t{0};
  entries["ext/footswitch/keypress/down"] = std::string();
  entries["ext/footswitch/keypress/up"] = std::string();

  entries["smpte/channel"] = std::int64_t{0};
  entries["smpte/format"] = std::string("30:nondrop");
  // A string, unlike the integers around it: a host must write it as a JSON string, since a bare
  // number is refused.
  entries["smpte/freewheel"] = std::string("0");
  entries["smpte/stopfreewheel"] = std::int64_t{0};
  entries["smpte/enableautodetect"] = std::int64_t{1};

  entries["global/uid"] = uid;
  // The one real among these entries; an integer written to it is stored as a real.
  entries["global/temperature"] = 41.5;
  return entries;
}

}  // namespace hardware::http
