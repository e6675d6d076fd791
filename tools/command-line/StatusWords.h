#pragma once
// A driver status as the tools' user reads it: what it means in words, its
// code after in brackets ("no such name [c0000034]").

#include <string>

#include "platform/base/NtStatus.h"

namespace tools {

std::string InWords(NTSTATUS status);

}  // namespace tools
