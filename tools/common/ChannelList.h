#pragma once
// Channel lists as the tools take them on the command line: "0,1,5".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The channels of a list of decimal numbers separated by commas; none when any
// item is not a number (so "abc", "1,,2" and "-1" are refused, not read as 0).
std::optional<std::vector<int>> ParseChannelList(std::string_view text);

// Empty when every input is below `inputCount` and every output below
// `outputCount`; else which channel is past them, and whose counts they are
// ("input 40 is past the interface's 32 inputs").
std::string ChannelsPastCounts(const std::vector<int>& inputs, int inputCount, const std::vector<int>& outputs,
                               int outputCount, const std::string& whose = "the interface's");

}  // namespace tools
