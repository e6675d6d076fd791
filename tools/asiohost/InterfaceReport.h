#pragma once
// What the host says about the interface the driver works with. The driver
// takes the first interface the kernel driver lists; the host lists them
// itself, so it can name the one the driver got and, when the driver could not
// open it, say what that interface refused.

#include <string>

#include "tools/common/InterfaceChoice.h"

namespace asiohost {

// "interface: <the first one>" and the others the driver passes over.
std::string DescribeDriverInterface(const tools::InterfaceList& list);

// Why the driver's init failed, interface by interface.
std::string ExplainInitFailure(const tools::InterfaceList& list);

}  // namespace asiohost
