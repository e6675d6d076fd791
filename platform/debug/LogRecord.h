#pragma once
// A debugger text as a log reader wants it: one record per line (the line
// breaks inside it become spaces, one break ends it), and colour codes only for
// a reader at a terminal.

#include <string>
#include <string_view>

namespace platform {

std::string AsLogRecord(std::string_view text, bool keepColours);

}  // namespace platform
