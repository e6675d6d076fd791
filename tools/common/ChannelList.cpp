/*
 * Reads a comma-separated channel list strictly, one bad item refusing it all, and checks parsed
 * channels against the counts of a device.
 */
#include "tools/common/ChannelList.h"

#include <charconv>

namespace tools {

std::optional<std::vector<int>> ParseChannelList(std::string_view text) {
  std::vector<int> channels;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    int channel = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), channel);
    // The number must fill its item: "1x" stops early and is refused, as is a value too large for
    // int. A comma at the end leaves an empty last item, refused too.
    if (item.empty() || error != std::errc() || end != item.data() + item.size() || channel < 0) return std::nullopt;
    channels.push_back(channel);
    if (comma == std::string_view::npos) return channels;
    text.remove_prefix(comma + 1);
  }
}

namespace {

std::string FirstPast(const std::vector<int>& channels, int count, const std::string& kind, const std::string& whose) {
  for (int channel : channels) {
    // Channels count from 0, so of 32 inputs 31 is the last and 32 is past them.
    if (channel >= count) {
      return kind + " " + std::to_string(channel) + " is past " + whose + " " + std::to_string(count) + " " + kind +
             "s";
    }
  }
  return "";
}

}  // namespace

std::string ChannelsPastCounts(const std::vector<int>& inputs, int inputCount, const std::vector<int>& outputs,
                               int outputCount, const std::string& whose) {
  std::string problem = FirstPast(inputs, inputCount, "input", whose);
  // Only one problem is told, the inputs' before the outputs'.
  return problem.empty() ? FirstPast(outputs, outputCount, "output", whose) : problem;
}

}  // namespace tools
