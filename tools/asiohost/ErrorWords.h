#pragma once
// A low-latency driver's error as the host's user reads it: what went wrong in
// words, the driver's code after in brackets ("the clock cannot run at that
// rate [-995]").

#include <string>

#include "platform/asio/Asio.h"

namespace asiohost {

std::string InWords(ASIOError error);

}  // namespace asiohost
