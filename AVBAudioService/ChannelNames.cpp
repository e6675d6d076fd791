/*
 * Builds display names for the computer's channels from a datastore. The ChannelNameBuilder
 * constructor reads both sides' banks into maps once, and Build then resolves each channel from
 * those maps without going back to the store. A generic name is followed across the routing for
 * one step at most, from one side's map to the other. The free functions split, parse and copy the
 * texts involved.
 */
#include "AVBAudioService/ChannelNames.h"

#include <cctype>
#include <cstring>

#include "DriverCommon/DataStore/DataStorePath.h"
#include "platform/base/Decimal.h"

std::string DisplayName(const ChannelNameRecord& record) {
  return record.number.empty() ? record.name : record.name + " " + record.number;
}

void SplitChannelName(const std::string& text, std::string& name, std::string& number) {
  std::size_t digits = text.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) {
    --digits;
  }
  // At most one space is dropped before the number, and leading zeros stay in it: "Mic 01" gives
  // "Mic" and "01".
  if (digits == text.size() || digits == 0) {
    name = text;
    number.clear();
    return;
  }
  number = text.substr(digits);
  name = text.substr(0, text[digits - 1] == ' ' ? digits - 1 : digits);
}

bool ParseDecimal(std::string_view text, std::int32_t& value) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // With the plus removed, "+-5" would otherwise read as -5. On any failure `value` is left
    // unchanged.
    if (text.starts_with('-')) return false;
  }
  const auto read = platform::ReadDecimal<std::int32_t>(text);
  if (!read || !read->fits) {
    return false;
  }
  value = read->value;
  return true;
}

void CopyChannelName(const std::string& text, char (&slot)[kChannelNameSize]) {
  std::size_t length = std::min(text.size(), std::size_t{kChannelNameSize - 1});
  // text[length] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut
  // falls inside a character, so the length moves back to that character's first byte and the
  // whole character is dropped.
  if (length < text.size()) {
    // Step back over continuation bytes to the start of the cut character.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  // Zeroing the whole slot supplies the terminator and leaves no old bytes after a shorter name.
  std::memset(slot, 0, sizeof slot);
  std::memcpy(slot, text.data(), length);
}

ChannelNameBuilder::ChannelNameBuilder(const DataStore& store, BusMode bus) : store_(store), bus_(bus) {
  ReadBanks("ext/ibank/", false, inputBanks_);
  ReadBanks("ext/obank/", true, outputBanks_);
}

void ChannelNameBuilder::ReadBanks(const std::string& side, bool withSources,
                                   std::map<Key, ChannelNameRecord>& records) {
  for (std::int32_t bank = 0;; ++bank) {
    const std::string bankPath = side + std::to_string(bank) + "/";
    std::string bankName;
    std::int32_t count = 0;
    // The first bank without a name or a channel count ends the list.
    if (!store_.GetString(bankPath + "name", bankName) || !store_.GetInt(bankPath + "calcCh", count)) {
      return;
    }
    for (std::int32_t channel = 0; channel < count; ++channel) {
      const std::string channelPath = bankPath + "ch/" + std::to_string(channel) + "/";
      std::string ownName;
      std::string source;
      if (!store_.GetString(channelPath + "name", ownName) ||
          (withSources && !store_.GetString(channelPath + "src", source))) {
        // Ends this bank only: its earlier channels are kept and the next bank is still read. An
        // empty name does not stop here; only a missing one does.
        break;
      }
      ChannelNameRecord record = MakeRecord(bankPath, bankName, channel, ownName);
      record.source = std::move(source);
      records[Key(bank, channel)] = std::move(record);
    }
  }
}

ChannelNameRecord ChannelNameBuilder::MakeRecord(const std::string& bankPath, const std::string& bankName,
                                                 std::int32_t channel, const std::string& ownName) {
  std::string defaultName;
  if (bankName.find("AVB Stream") != std::string::npos) {
    store_.GetString(bankPath + "ch/" + std::to_string(channel) + "/defaultName", defaultName);
  }
  ChannelNameRecord record;
  if (!ownName.empty()) {
    SplitChannelName(ownName, record.name, record.number);
  } else if (!defaultName.empty()) {
    SplitChannelName(defaultName, record.name, record.number);
  } else {
    std::string mode;
    record.generic = true;
    record.number = std::to_string(channel + 1);
    record.name = store_.GetString(bankPath + "mode", mode) && mode == "toslink" ? "TOSLink" : bankName;
  }
  return record;
}

void ChannelNameBuilder::Build(std::int32_t recordBank, std::int32_t playBank, ChannelNameTable& inputs,
                               ChannelNameTable& outputs) {
  for (std::int32_t channel = 0; channel < static_cast<std::int32_t>(kChannelNameCount); ++channel) {
    inputs[channel] = ResolveInputName(Key(recordBank, channel), true);
    outputs[channel] = ResolveOutputName(Key(playBank, channel), true);
  }
}

// `follow` allows one step across the routing. The nested call passes false, since two unnamed
// channels routed to each other would otherwise call back and forth without end.
ChannelNameRecord ChannelNameBuilder::ResolveInputName(Key key, bool follow) const {
  const auto found = outputBanks_.find(key);
  if (found == outputBanks_.end()) {
    return ChannelNameRecord{"In", std::to_string(key.second + 1), {}, false};
  }
  const ChannelNameRecord& record = found->second;
  if (!record.generic || !follow) {
    return record;
  }
  // A source that does not read as two numbers counts as no source.
  Key source;
  // A source of "0:5" leads to channel 5 of input bank 0.
  if (!record.source.empty() && ParseDecimal(SplitField(record.source, 0), source.first) &&
      ParseDecimal(SplitField(record.source, 1), source.second)) {
    return ResolveOutputName(source, false);
  }
  ChannelNameRecord named = record;
  named.name = "In";
  named.number = std::to_string(key.second + 1);
  return named;
}

ChannelNameRecord ChannelNameBuilder::ResolveOutputName(Key key, bool follow) const {
  const auto found = inputBanks_.find(key);
  if (found == inputBanks_.end()) {
    return ChannelNameRecord{"Out", std::to_string(key.second + 1), {}, false};
  }
  const ChannelNameRecord& record = found->second;
  if (!record.generic || !follow) {
    return record;
  }
  // Must be spelled exactly like a stored source, since the two are compared as text: bank 0,
  // channel 5 gives "0:5".
  const std::string wanted = std::to_string(key.first) + ":" + std::to_string(key.second);
  int routes = 0;
  Key first;
  for (const auto& [outputKey, output] : outputBanks_) {
    if (output.source == wanted) {
      if (routes++ == 0) {
        first = outputKey;
      }
    }
  }
  // Only a single route gives a name. With none, channel 5 becomes "Out 6"; with two or more on
  // USB, "Multiple Outputs (USB) 6".
  if (routes == 1) {
    return ResolveInputName(first, false);
  }
  ChannelNameRecord named = record;
  named.number = std::to_string(key.second + 1);
  named.name = routes == 0 ? "Out" : bus_ == BusMode::kUSB ? "Multiple Outputs (USB)" : "Multiple Outputs (TB)";
  return named;
}
