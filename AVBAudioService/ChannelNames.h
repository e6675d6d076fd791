#pragma once
// Names of the computer's 128 input and 128 output channels of an interface,
// built from its datastore: the banks of channels that enter the interface
// (ext/ibank/<b>/...) and leave it (ext/obank/<b>/...), their names and the
// routing of output channels. A computer channel with a name of its own keeps
// it; one without takes the name of the one channel it is routed from or to,
// or a generic name.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "AVBAudioService/DriverRecords.h"
#include "DriverCommon/DataStore/DataStore.h"

struct ChannelNameRecord {
  std::string name;
  // Shown after the name; may be empty.
  std::string number;
  // For an output channel, the input channel that feeds it ("0:5").
  std::string source;
  // Made up from the bank because the channel has no name of its own.
  bool generic = false;

  bool operator==(const ChannelNameRecord&) const = default;
};

using ChannelNameTable = std::array<ChannelNameRecord, kChannelNameCount>;

enum class BusMode { kUSB, kThunderbolt };

// "Mic 2" for the name Mic and the number 2; the name alone without a number.
std::string DisplayName(const ChannelNameRecord& record);

// Splits trailing digits off as the number ("Mic 12" and "Mic12" give Mic and
// 12); a text of digits only, or without trailing digits, is all name.
void SplitChannelName(const std::string& text, std::string& name, std::string& number);

// A base-10 number as the datastore's indexes are written: leading white space
// and a sign allowed, text after it ignored. False when no number starts the
// text or it does not fit 32 bits.
bool ParseDecimal(std::string_view text, std::int32_t& value);

// Copies `text` into a channel-name slot, cut to whole UTF-8 characters so
// that a terminating zero always fits.
void CopyChannelName(const std::string& text, char (&slot)[kChannelNameSize]);

// One rebuild of the names from the mirror.
class ChannelNameBuilder {
 public:
  using Key = std::pair<std::int32_t, std::int32_t>;  // bank, channel

  ChannelNameBuilder(const DataStore& store, BusMode bus);

  // The computer records output bank `recordBank` and plays into input bank
  // `playBank`.
  void Build(std::int32_t recordBank, std::int32_t playBank, ChannelNameTable& inputs, ChannelNameTable& outputs);

  // A channel the computer records, looked up among the output banks.
  ChannelNameRecord ResolveInputName(Key key, bool follow) const;
  // A channel the computer plays, looked up among the input banks.
  ChannelNameRecord ResolveOutputName(Key key, bool follow) const;

 private:
  void ReadBanks(const std::string& side, bool withSources, std::map<Key, ChannelNameRecord>& records);
  ChannelNameRecord MakeRecord(const std::string& bankPath, const std::string& bankName, std::int32_t channel,
                               const std::string& ownName);

  const DataStore& store_;
  BusMode bus_;
  std::map<Key, ChannelNameRecord> inputBanks_;
  std::map<Key, ChannelNameRecord> outputBanks_;
};
