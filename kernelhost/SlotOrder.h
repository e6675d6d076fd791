#pragma once
// The driver lists its endpoints and ports by adapter device, and an interface
// plugged again gets a new adapter device, so it would move behind the others
// though its slot did not change. The kernel host lists them by slot instead,
// as the interface listings go, and the first that has a name is the one in
// the lowest slot: a re-plug elsewhere does not move a program's default.

#include <algorithm>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "platform/base/WindowsTypes.h"

namespace kernelhost {

// The slot of each running interface's adapter device, by adapter number.
using SlotsOfAdapters = std::map<ULONG, int>;

// Each entry (with its `interfaceNumber`, the adapter's) with its slot, by
// slot; 0 for an adapter no running interface has, and those last, each group
// in the driver's order.
template <typename Entry>
std::vector<std::pair<int, Entry>> InSlotOrder(const std::vector<Entry>& entries, const SlotsOfAdapters& slots) {
  std::vector<std::pair<int, Entry>> ordered;
  for (const auto& entry : entries) {
    const auto found = slots.find(entry.interfaceNumber);
    ordered.emplace_back(found == slots.end() ? 0 : found->second, entry);
  }
  const auto place = [](int slot) { return slot == 0 ? std::numeric_limits<int>::max() : slot; };
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&place](const auto& a, const auto& b) { return place(a.first) < place(b.first); });
  return ordered;
}

}  // namespace kernelhost
