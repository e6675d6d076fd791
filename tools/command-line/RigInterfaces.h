#pragma once
// The interfaces plugged into the rig, as its kernel host lists them, and the
// one way every tool names one: by its slot or by its identifier. Every tool
// that lists interfaces prints them as InterfaceTable does.

#include <optional>
#include <string>
#include <vector>

namespace tools {

struct RigInterface {
  int slot = 0;
  std::string identifier;
  std::string model;
  std::string bus;  // "USB", "PCI Express", "USB (update mode)"
  std::string hardwareId;

  // "slot 1 (0001f2fffd000001, Tessaro 8 USB on USB)"; slot 0: not listed by the kernel host
  std::string Describe() const;
};

struct RigInterfaces {
  std::vector<RigInterface> interfaces;
  std::string problem;  // set when the kernel host could not be asked
};

RigInterfaces ListRigInterfaces();

// A heading, then a line for each interface: slot, identifier, model, bus.
std::string InterfaceTable(const std::vector<RigInterface>& interfaces);

// The interface in `slot` alone; every one for slot 0.
std::vector<RigInterface> InSlot(const std::vector<RigInterface>& interfaces, int slot);

// The interface `name` names (its slot's number or its identifier); null with
// `problem` saying so, and what the rig has, when none does.
const RigInterface* FindInterface(const RigInterfaces& rig, const std::string& name, std::string* problem);

// The slot of the interface an --interface option names; 0 for none named
// (the one in the lowest slot that fits). None, with `problem` set, when the rig
// cannot be asked or has no such interface.
std::optional<int> SlotNamed(const std::string& name, std::string* problem);

}  // namespace tools
