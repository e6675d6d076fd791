#include "tools/command-line/RigInterfaces.h"

#include <algorithm>
#include <sstream>

#include "platform/base/Decimal.h"
#include "tools/command-line/KernelHostControl.h"
#include "tools/command-line/RigCheck.h"

namespace tools {
namespace {

// "<slot>\t<identifier>\t<model>\t<bus>\t<hardware id>"; none for any other line.
std::optional<RigInterface> ParseLine(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream words(line);
  for (std::string field; std::getline(words, field, '\t');) fields.push_back(field);
  if (fields.size() != 5) return std::nullopt;
  const auto slot = platform::ParseDecimal<int>(fields[0]);
  if (!slot) return std::nullopt;
  return RigInterface{*slot, fields[1], fields[2], fields[3], fields[4]};
}

}  // namespace

std::string RigInterface::Describe() const {
  const std::string where = slot ? "slot " + std::to_string(slot) : "no slot the kernel host lists";
  return where + " (" + identifier + ", " + model + " on " + bus + ")";
}

RigInterfaces ListRigInterfaces() {
  RigInterfaces rig;
  const auto answer = AskKernelHost("list", true);
  if (!answer) {
    rig.problem = WhyNoRig();
    return rig;
  }
  std::istringstream lines(*answer);
  for (std::string line; std::getline(lines, line) && line != "end";) {
    auto interface = ParseLine(line);
    if (!interface) {
      rig.problem = "the kernel host did not list its interfaces: " + (line.empty() ? "no answer" : line);
      return rig;
    }
    rig.interfaces.push_back(std::move(*interface));
  }
  return rig;
}

std::string InterfaceTable(const std::vector<RigInterface>& interfaces) {
  std::size_t identifierWidth = std::string_view("identifier").size();
  std::size_t modelWidth = std::string_view("model").size();
  for (const auto& interface : interfaces) {
    identifierWidth = std::max(identifierWidth, interface.identifier.size());
    modelWidth = std::max(modelWidth, interface.model.size());
  }
  auto row = [&](const std::string& slot, const std::string& identifier, const std::string& model,
                 const std::string& bus) {
    return slot + std::string(6 - std::min<std::size_t>(slot.size(), 5), ' ') + identifier +
           std::string(identifierWidth + 2 - identifier.size(), ' ') + model +
           std::string(modelWidth + 2 - model.size(), ' ') + bus + "\n";
  };
  std::string table = row("slot", "identifier", "model", "bus");
  for (const auto& interface : interfaces) {
    table += row(std::to_string(interface.slot), interface.identifier, interface.model, interface.bus);
  }
  if (interfaces.empty()) table += "(no interface is plugged in)\n";
  return table;
}

const RigInterface* FindInterface(const RigInterfaces& rig, const std::string& name, std::string* problem) {
  const auto slot = platform::ParseDecimal<int>(name);
  for (const auto& interface : rig.interfaces) {
    if (slot && interface.slot == *slot) return &interface;
  }
  for (const auto& interface : rig.interfaces) {
    if (interface.identifier == name) return &interface;
  }
  const std::string table = InterfaceTable(rig.interfaces);
  *problem = (slot ? "no interface is in slot " + name : "no interface has the identifier '" + name + "'") +
             "; the rig has:\n" + table.substr(0, table.size() - 1);
  return nullptr;
}

std::optional<int> SlotNamed(const std::string& name, std::string* problem) {
  if (name.empty()) return 0;
  const RigInterfaces rig = ListRigInterfaces();
  if (!rig.problem.empty()) {
    *problem = rig.problem;
    return std::nullopt;
  }
  const RigInterface* named = FindInterface(rig, name, problem);
  return named ? std::optional<int>(named->slot) : std::nullopt;
}

}  // namespace tools
