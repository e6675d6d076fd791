#include "platform/debug/LogRecord.h"

namespace platform {
namespace {

// The length of the colour code (ESC '[' parameters 'm') at the start of `text`, or 0.
std::size_t ColourCodeLength(std::string_view text) {
  if (text.size() < 3 || text[0] != '\033' || text[1] != '[') return 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (text[i] == 'm') return i + 1;
    if ((text[i] < '0' || text[i] > '9') && text[i] != ';') return 0;
  }
  return 0;
}

}  // namespace

std::string AsLogRecord(std::string_view text, bool keepColours) {
  std::string record;
  record.reserve(text.size() + 1);
  bool afterBreak = false;  // a break became a space; the spaces that follow it go
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::size_t code = keepColours ? 0 : ColourCodeLength(text.substr(i)); code > 0) {
      i += code - 1;
    } else if (text[i] == '\n' || text[i] == '\r') {
      if (!record.empty() && record.back() != ' ') record += ' ';
      afterBreak = true;
    } else if (text[i] != ' ' || !afterBreak) {
      record += text[i];
      afterBreak = false;
    }
  }
  while (!record.empty() && record.back() == ' ') record.pop_back();
  record += '\n';
  return record;
}

}  // namespace platform
