/*
 * Turns an InterfaceList into text for the terminal. The three functions share no state and keep
 * the list's order, so element 0 stands for the driver's interface throughout. With no interfaces
 * listed, the two reports fall back on list.problem.
 */
#include "tools/asiohost/InterfaceReport.h"

#include <algorithm>
#include <vector>

namespace asiohost {

std::string DriverOrderTable(const tools::InterfaceList& list) {
  std::vector<tools::RigInterface> rows;
  for (const auto& interface : list.interfaces) rows.push_back(interface.listed);
  for (const auto& plugged : list.rig.interfaces) {
    // Compared by identifier against rows as it grows, so an interface in both lists is printed
    // once, at its place in the driver's order: listed A, B and rig B, C give A, B, C.
    const bool runByDriver = std::any_of(
        rows.begin(), rows.end(), [&](const tools::RigInterface& row) { return row.identifier == plugged.identifier; });
    if (!runByDriver) rows.push_back(plugged);
  }
  return tools::InterfaceTable(rows);
}

std::string DescribeDriverInterface(const tools::InterfaceList& list) {
  if (list.interfaces.empty()) return "interface: none listed (" + list.problem + ")\n";
  std::string text =
      "interface: " + list.interfaces.front().Describe() + ", plugged in before the others, which the driver takes\n";
  for (std::size_t i = 1; i < list.interfaces.size(); ++i) {
    text += "  also plugged, not used by the driver: " + list.interfaces[i].Describe() + "\n";
  }
  return text;
}

std::string ExplainInitFailure(const tools::InterfaceList& list) {
  if (list.interfaces.empty()) return list.problem;
  const tools::InterfaceInfo& first = list.interfaces.front();
  std::string why = tools::WhyNoAudioClient(first);
  // An empty reason means nothing known rules the interface out, so the text claims no more than
  // that the opening failed.
  std::string text = "the driver takes the interface plugged in earliest, " + first.Describe() + ", and " +
                     (why.empty() ? std::string("that one could not be opened") : "on that one " + why);
  for (std::size_t i = 1; i < list.interfaces.size(); ++i) {
    std::string other = tools::WhyNoAudioClient(list.interfaces[i]);
    text += "\n  " + list.interfaces[i].Describe() + (other.empty() ? ": would serve" : ": " + other);
  }
  if (list.interfaces.size() > 1) text += "\n  (pull that one out with kernelhost-ctl unplug to use the next)";
  return text;
}

}  // namespace asiohost
