/*
 * Turns the kernel host's text listing into records and finds the one a user named.
 * ListRigInterfaces asks the host and parses its answer line by line; SlotNamed passes that result
 * to FindInterface and keeps just the slot. Failures travel as text in problem, which has to be
 * checked before the interfaces are used.
 */
#include "tools/command-line/RigInterfaces.h"

#include <sstream>

#include "platform/base/Decimal.h"
#include "tools/command-line/KernelHostControl.h"
#include "tools/command-line/RigCheck.h"
#include "tools/command-line/TextTable.h"

namespace tools {
namespace {

// "<slot>\t<identifier>\t<model>\t<bus>\t<hardware id>"; none for any other line.
std::optional<RigInterface> ParseLine(const std::string& line) {
  // An empty field between tabs counts, but getline yields nothing after a final tab, so a line
  // with an empty last field has four fields and is refused.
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
      // A refusal from the host lands here too, since it does not parse as an interface.
      // Interfaces read before this line stay in the result.
      rig.problem = "the kernel host did not list its interfaces: " + (line.empty() ? "no answer" : line);
      return rig;
    }
    rig.interfaces.push_back(std::move(*interface));
  }
  return rig;
}

std::string InterfaceTable(const std::vector<RigInterface>& interfaces) {
  std::vector<TableRow> rows;
  for (const auto& interface : interfaces) {
    rows.push_back({std::to_string(interface.slot), interface.identifier, interface.model, interface.bus});
  }
  return AlignedTable({"slot", "identifier", "model", "bus"}, rows, "(no interface is plugged in)");
}

std::vector<RigInterface> InSlot(const std::vector<RigInterface>& interfaces, int slot) {
  // Slot 0 stands for no choice, matching what SlotNamed returns for an empty name.
  if (slot == 0) return interfaces;
  std::vector<RigInterface> chosen;
  for (const auto& interface : interfaces) {
    if (interface.slot == slot) chosen.push_back(interface);
  }
  return chosen;
}

// Slots are tried before identifiers, so "3" means slot 3 even if another interface has the
// identifier "3". The pointer refers into rig.interfaces and is valid only while that vector lives
// unchanged.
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
  // With no name given the kernel host is not asked, so this succeeds even when no rig runs.
  if (name.empty()) return 0;
  const RigInterfaces rig = ListRigInterfaces();
  if (!rig.problem.empty()) {
    *problem = rig.problem;
    return std::nullopt;
  }
  const RigInterface* named = FindInterface(rig, name, problem);
  // The slot is copied out because named points into rig, which ends with this function.
  return named ? std::optional<int>(named->slot) : std::nullopt;
}

}  // namespace tools
