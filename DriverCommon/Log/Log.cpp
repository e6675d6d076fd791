/*
 * Builds one diagnostic line in a fixed buffer on the stack and hands it to the debugger output.
 * Log only wraps its arguments for LogV, which appends the level word, the optional time column,
 * the message and the source place in that order. Colours and timestamps are process-wide atomics
 * read anew for each line, so a switch takes effect from the next line on.
 */
#include "DriverCommon/Log/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock/Clock.h"
#include "platform/debug/DebugOutput.h"

// LogV does not test this itself, so a direct call of Log writes a line of any level.
std::atomic<int> gLogThreshold{0};
std::atomic<int> gLogColors{1};
std::atomic<int> gLogTimestamps{0};

namespace {

constexpr std::size_t kLineSize = 1024;
constexpr const char* kReset = "\033[0m";
constexpr const char* kEmphasis = "\033[1m";

struct LevelStyle {
  const char* word;
  const char* colour;
};

// The words are padded to six characters so that messages line up. A level outside the enum, such
// as 0 or 7, becomes "OTHER:".
LevelStyle StyleOf(int level) {
  switch (level) {
    case kLogDebug: return {"DEBUG:", ""};
    case kLogInfo: return {"INFO: ", ""};
    case kLogNote: return {"NOTE: ", ""};
    case kLogWarn: return {"WARN: ", "\33[22;33m"};
    case kLogError: return {"ERROR:", "\33[22;31m"};
    case kLogFatal: return {"FATAL:", "\33[1;31m"};
    default: return {"OTHER:", ""};
  }
}

// "/src/DriverCommon/Log.cpp" becomes "Log.cpp". A name ending in '/' and
// backslash paths stay whole.
const char* ShortFileName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return (slash && slash[1] != '\0') ? slash + 1 : file;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Taken once while the program's static objects are set up; the milliseconds column counts from
// here.
const std::int64_t gStartNanoseconds = LogTimeNanoseconds();

// A fixed line that appends formatted pieces and cuts everything past its last
// byte, as one snprintf into the whole buffer would.
class LineBuffer {
 public:
  void AppendV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0))) {
    if (used_ >= kLineSize - 1) {
      return;
    }
    int written = std::vsnprintf(text_ + used_, kLineSize - used_, format, arguments);
    if (written > 0) {
      // vsnprintf returns the length the whole piece would have had, so the sum is capped. A piece
      // of 2000 characters sets used_ to 1023, and later pieces, the source place and newline
      // among them, are then dropped.
      used_ = std::min(used_ + static_cast<std::size_t>(written), kLineSize - 1);
    }
  }

  void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    AppendV(format, arguments);
    va_end(arguments);
  }

  const char* Text() const { return text_; }

 private:
  char text_[kLineSize] = {};
  std::size_t used_ = 0;
};

}  // namespace

// The clock counts in units of 100 nanoseconds.
std::int64_t LogTimeNanoseconds() { return platform::MonotonicClock().Now() * 100; }

void SetLogColors(int enabled) { gLogColors = enabled; }

void SetLogTimestamps(int enabled) { gLogTimestamps = enabled; }

void Log(int level, const char* file, int line, const char* function, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogV(level, file, line, function, format, arguments);
  va_end(arguments);
}

// The caller's format is the only text ever used as a format: file and
// function names are printed as they are, whatever characters they hold.
void LogV(int level, const char* file, int line, const char* function, const char* format, va_list arguments) {
  LevelStyle style = StyleOf(level);
  bool colours = gLogColors != 0;
  const char* colour = colours ? style.colour : "";
  // With colours on, the reset is written even for levels without a colour of their own, because
  // it also ends the emphasis around the message.
  const char* reset = colours ? kReset : "";
  const char* emphasis = colours ? kEmphasis : "";

  LineBuffer buffer;
  buffer.Append("%s%s%s ", colour, style.word, reset);
  if (gLogTimestamps != 0) {
    auto milliseconds = static_cast<int>((LogTimeNanoseconds() - gStartNanoseconds) / 1'000'000);
    buffer.Append("%6d ms ", milliseconds);
  }
  buffer.Append("%s", emphasis);
  buffer.AppendV(OrEmpty(format), arguments);
  buffer.Append("%s (%s:%d %s)\n", reset, ShortFileName(OrEmpty(file)), line, OrEmpty(function));
  OutputDebugStringA(buffer.Text());
}
