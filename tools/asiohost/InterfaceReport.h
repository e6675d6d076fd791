#pragma once
// What the host says about the interface the driver works with. The driver
// takes the interface plugged in earliest of those plugged now: the first the
// kernel driver lists, as an interface plugged again joins the end of that
// list whatever its slot. The host lists them in that order itself, so it can
// name the one the driver got and, when the driver could not open it, say
// what that interface refused.

#include <string>

#include "tools/common/InterfaceChoice.h"

namespace asiohost {

// The interfaces as every tool lists them, in the order the driver takes
// them, then those the driver does not run (an interface in update mode).
std::string DriverOrderTable(const tools::InterfaceList& list);

// "interface: <the first one>" and the others the driver passes over.
std::string DescribeDriverInterface(const tools::InterfaceList& list);

// Why the driver's init failed, interface by interface.
std::string ExplainInitFailure(const tools::InterfaceList& list);

}  // namespace asiohost
