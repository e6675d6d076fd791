#include "tools/asiohost/InterfaceReport.h"

namespace asiohost {

std::string DescribeDriverInterface(const tools::InterfaceList& list) {
  if (list.interfaces.empty()) return "interface: none listed (" + list.problem + ")\n";
  std::string text = "interface: " + list.interfaces.front().Describe() + ", the first one, which the driver takes\n";
  for (std::size_t i = 1; i < list.interfaces.size(); ++i) {
    text += "  also plugged, not used by the driver: " + list.interfaces[i].Describe() + "\n";
  }
  return text;
}

std::string ExplainInitFailure(const tools::InterfaceList& list) {
  if (list.interfaces.empty()) return list.problem;
  const tools::InterfaceInfo& first = list.interfaces.front();
  std::string why = tools::WhyNoAudioClient(first);
  std::string text = "the driver takes the first interface, " + first.Describe() + ", and " +
                     (why.empty() ? std::string("that one could not be opened") : "on that one " + why);
  for (std::size_t i = 1; i < list.interfaces.size(); ++i) {
    std::string other = tools::WhyNoAudioClient(list.interfaces[i]);
    text += "\n  " + list.interfaces[i].Describe() + (other.empty() ? ": would serve" : ": " + other);
  }
  if (list.interfaces.size() > 1) text += "\n  (pull the first one out with kernelhost-ctl unplug to use the next)";
  return text;
}

}  // namespace asiohost
