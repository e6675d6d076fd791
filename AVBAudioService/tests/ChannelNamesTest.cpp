/*
 * Tests how channel names are split, resolved and copied into fixed-size slots. Most tests fill a
 * store with banks and channels, then ask a builder for a name: recorded channels look to the
 * source routed into them, played channels to the outputs they feed, and both fall back to generic
 * numbered names. Bank and channel indexes start at 0, while the numbers in names start at 1.
 */
#include "AVBAudioService/ChannelNames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const int kSource = 0;

// A mirror filled as the reader fills it.
class Banks {
 public:
  void Bank(const std::string& side, int bank, const std::string& name, int channels, const std::string& mode = "") {
    const std::string path = "ext/" + side + "/" + std::to_string(bank) + "/";
    store.SetString(&kSource, path + "name", name, DataStore::kFromInterface, 0);
    store.SetInt(&kSource, path + "calcCh", channels, DataStore::kFromInterface);
    // An empty mode writes no key at all, so the bank looks as if it never had one.
    if (!mode.empty()) {
      store.SetString(&kSource, path + "mode", mode, DataStore::kFromInterface, 0);
    }
  }
  void Channel(const std::string& side, int bank, int channel, const std::string& name, const char* src = nullptr,
               const char* defaultName = nullptr) {
    const std::string path = "ext/" + side + "/" + std::to_string(bank) + "/ch/" + std::to_string(channel) + "/";
    store.SetString(&kSource, path + "name", name, DataStore::kFromInterface, 0);
    // A null source leaves the key out, while an empty text stores it as empty.
    if (src != nullptr) {
      store.SetString(&kSource, path + "src", src, DataStore::kFromInterface, 0);
    }
    if (defaultName != nullptr) {
      store.SetString(&kSource, path + "defaultName", defaultName, DataStore::kFromInterface, 0);
    }
  }
  std::string Input(int bank, int channel, BusMode bus = BusMode::kUSB) {
    // Each call makes a new builder, so it works on what the store holds at that moment. The last
    // argument lets the name follow the routing.
    return DisplayName(ChannelNameBuilder(store, bus).ResolveInputName({bank, channel}, true));
  }
  std::string Output(int bank, int channel, BusMode bus = BusMode::kUSB) {
    return DisplayName(ChannelNameBuilder(store, bus).ResolveOutputName({bank, channel}, true));
  }

  DataStore store;
};

TEST(ChannelNamesTest, SplittingNamesFromNumbers) {
  const struct {
    const char* text;
    const char* name;
    // The number is the run of digits at the end, and one space before it is dropped: "A  7" keeps
    // its other space. A text of digits alone is a name without a number.
    const char* number;
  } cases[] = {{"Guitar 2", "Guitar", "2"}, {"Mic 12", "Mic", "12"}, {"Mic12", "Mic", "12"}, {"12", "12", ""},
               {"Vox", "Vox", ""},          {"", "", ""},           {"A  7", "A ", "7"}};
  for (const auto& c : cases) {
    std::string name, number;
    SplitChannelName(c.text, name, number);
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
}

TEST(ChannelNamesTest, OwnGenericToslinkAndStreamNames) {
  Banks banks;
  banks.Bank("obank", 0, "Analog", 4);
  banks.Channel("obank", 0, 0, "Guitar 2", "");
  banks.Channel("obank", 0, 1, "12", "");
  banks.Channel("obank", 0, 2, "", "", "Analog 3");
  banks.Channel("obank", 0, 3, "", "");
  banks.Bank("obank", 1, "Optical", 4, "toslink");
  for (int k = 0; k < 4; ++k) {
    banks.Channel("obank", 1, k, "", "");
  }
  // The AVB stream bank is the one here whose default name counts: its channel becomes Stream 3,
  // while Analog 3 above is passed over.
  banks.Bank("obank", 2, "AVB Stream Out 1", 1);
  banks.Channel("obank", 2, 0, "", "", "Stream 3");
  EXPECT_EQ(banks.Input(0, 0), "Guitar 2");
  EXPECT_EQ(banks.Input(0, 1), "12");
  EXPECT_EQ(banks.Input(0, 2), "In 3");  // the default name is read only in stream banks
  EXPECT_EQ(banks.Input(0, 3), "In 4");
  EXPECT_EQ(banks.Input(2, 0), "Stream 3");
  EXPECT_EQ(banks.Input(0, 9), "In 10");  // beyond the bank's channels
  // Generic names without following, as the builder makes them.
  Banks inputs;
  inputs.Bank("ibank", 0, "Analog", 4);
  inputs.Bank("ibank", 1, "Optical", 4, "toslink");
  for (int k = 0; k < 4; ++k) {
    inputs.Channel("ibank", 0, k, "");
    inputs.Channel("ibank", 1, k, "");
  }
  ChannelNameBuilder builder(inputs.store, BusMode::kUSB);
  EXPECT_EQ(DisplayName(builder.ResolveOutputName({0, 3}, false)), "Analog 4");
  // The toslink mode decides this name, not the bank's own name, Optical.
  EXPECT_EQ(DisplayName(builder.ResolveOutputName({1, 3}, false)), "TOSLink 4");
}

TEST(ChannelNamesTest, RecordedChannelTakesTheNameOfItsSource) {
  Banks banks;
  banks.Bank("ibank", 0, "Analog", 2);
  banks.Channel("ibank", 0, 0, "");
  banks.Channel("ibank", 0, 1, "Mic 2");
  banks.Bank("obank", 0, "Computer", 4);
  // A source reads as bank and channel, so 0:1 is the second channel of input bank 0, named Mic 2.
  banks.Channel("obank", 0, 0, "", "0:1");
  banks.Channel("obank", 0, 1, "", "0:7");   // no such input
  banks.Channel("obank", 0, 2, "", "x:1");   // malformed: no source
  // The channel number does not fit 32 bits, so the source counts as malformed.
  banks.Channel("obank", 0, 3, "", "0:99999999999");
  EXPECT_EQ(banks.Input(0, 0), "Mic 2");
  // The source is well formed but missing, so the name is generic and takes the source's number, 7
  // + 1, not that of the recorded channel.
  EXPECT_EQ(banks.Input(0, 1), "Out 8");
  EXPECT_EQ(banks.Input(0, 2), "In 3");
  EXPECT_EQ(banks.Input(0, 3), "In 4");
}

TEST(ChannelNamesTest, PlayedChannelTakesTheNameOfTheOutputsItFeeds) {
  Banks banks;
  banks.Bank("ibank", 0, "Computer", 3);
  for (int k = 0; k < 3; ++k) {
    banks.Channel("ibank", 0, k, "");
  }
  banks.Bank("obank", 0, "Analog", 3);
  banks.Channel("obank", 0, 0, "Monitor L", "0:0");
  // Two outputs take the same played channel. Neither name is chosen, even though they are equal;
  // a collective name with the bus and the played channel's number is used.
  banks.Channel("obank", 0, 1, "Phones", "0:1");
  banks.Channel("obank", 0, 2, "Phones", "0:1");
  EXPECT_EQ(banks.Output(0, 0), "Monitor L");
  EXPECT_EQ(banks.Output(0, 1), "Multiple Outputs (USB) 2");
  EXPECT_EQ(banks.Output(0, 1, BusMode::kThunderbolt), "Multiple Outputs (TB) 2");
  // No output takes channel 2, and channel 5 is past the bank; both get generic names.
  EXPECT_EQ(banks.Output(0, 2), "Out 3");
  EXPECT_EQ(banks.Output(0, 5), "Out 6");
}

TEST(ChannelNamesTest, MissingChannelEndsTheBank) {
  Banks banks;
  banks.Bank("obank", 0, "Computer", 3);
  banks.Channel("obank", 0, 0, "A", "");
  // Channel 1 is left out, so reading stops there and the name C is never reached, although the
  // bank claims three channels.
  banks.Channel("obank", 0, 2, "C", "");
  EXPECT_EQ(banks.Input(0, 0), "A");
  EXPECT_EQ(banks.Input(0, 2), "In 3");
}

TEST(ChannelNamesTest, DecimalNumbers) {
  const struct {
    const char* text;
    bool parses;
    std::int32_t value;
  } cases[] = {{"5", true, 5},   {" -3", true, -3},          {"+7x", true, 7},   {"x", false, 0},
               {"", false, 0},   {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
               {"2147483648", false, 0}, {"-", false, 0}};
  for (const auto& c : cases) {
    std::int32_t value = 0;
    EXPECT_EQ(ParseDecimal(c.text, value), c.parses) << c.text;
    // On failure the value is left unchecked, so the test promises nothing about it.
    if (c.parses) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ChannelNamesTest, SlotsHoldWholeCharactersAndATerminatingZero) {
  char slot[kChannelNameSize];
  CopyChannelName(std::string(70, 'a'), slot);
  // The slot keeps 63 bytes of the 70, with the last place left for the terminating zero.
  EXPECT_EQ(std::strlen(slot), 63u);
  // "é" is two bytes; the 63rd byte would split it.
  const std::string accents = std::string(62, 'a') + "\xC3\xA9" + "b";
  CopyChannelName(accents, slot);
  // The character is dropped whole and the text ends there; the b behind it does not move up into
  // the free byte.
  EXPECT_EQ(std::string(slot), std::string(62, 'a'));
  // 61 + 2 bytes fill the 63 exactly, so nothing is cut.
  const std::string fits = std::string(61, 'a') + "\xC3\xA9";
  CopyChannelName(fits, slot);
  EXPECT_EQ(std::string(slot), fits);
}

}  // namespace
