#pragma once
// One-line diagnostics of the driver package's user-mode programs: level,
// message, source file, line and function, written to the debugger output.

#include <atomic>
#include <cstdarg>
#include <cstdint>

enum : int {
  kLogDebug = 1,
  kLogInfo = 2,
  kLogNote = 3,
  kLogWarn = 4,
  kLogError = 5,
  kLogFatal = 6,
};

// The lowest level that is logged (0: everything). TESSARO_LOG tests it before
// it evaluates any argument.
extern std::atomic<int> gLogThreshold;
// ANSI colours for warnings and errors (on by default).
extern std::atomic<int> gLogColors;
// The milliseconds-since-start column (off by default).
extern std::atomic<int> gLogTimestamps;

void Log(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void LogV(int level, const char* file, int line, const char* function, const char* format, va_list arguments)
    __attribute__((format(printf, 5, 0)));

// The high-resolution monotonic clock in nanoseconds.
std::int64_t LogTimeNanoseconds();

void SetLogColors(int enabled);
void SetLogTimestamps(int enabled);

// A call site: the source file as the compiler names it, the line and an empty
// function name; nothing is formatted or evaluated below the threshold.
#define TESSARO_LOG(level, ...)                          \
  do {                                                   \
    if ((level) >= gLogThreshold) {                      \
      Log((level), __FILE__, __LINE__, "", __VA_ARGS__); \
    }                                                    \
  } while (0)
