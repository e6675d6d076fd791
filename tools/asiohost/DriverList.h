#pragma once
// The system's list of installed low-latency drivers, as hosts read it, and
// creating one of them through COM.

#include <optional>
#include <string>
#include <vector>

#include "platform/asio/Asio.h"

namespace asiohost {

struct InstalledDriver {
  std::string name;         // the entry's key name
  std::string description;
  std::string classId;      // braced text
};

std::vector<InstalledDriver> InstalledDrivers();

// The driver's IASIO, created from its class identifier as hosts do (the
// identifier is both the class and the interface asked for); null with an
// explanation in `problem`.
IASIO* CreateDriver(const InstalledDriver& driver, std::string* problem);

}  // namespace asiohost
