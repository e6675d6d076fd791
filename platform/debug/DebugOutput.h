#pragma once
// The system debugger output of user-mode programs. Each text is appended to
// the program's log file in the root's "logs" folder ("<program>.log") and,
// unless the echo is off, goes to standard error too: whole, one writer at a
// time, as one line, with its colour codes only where standard error is a
// terminal. Tests read what was written,
// as it was written, with a DebugOutputCapture.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/base/WindowsTypes.h"

void OutputDebugStringA(PCSTR text);

namespace platform {

// The log file that OutputDebugStringA appends to under the current root.
std::filesystem::path DebugLogPath();

// "0" in this variable starts a process with the echo to standard error off
// (a launcher keeping its terminal for its own lines); anything else, or
// nothing, leaves it on.
inline constexpr const char* kDebugOutputEchoVariable = "TESSARO_LOG_ECHO";

// Whether the texts also go to standard error; the log file gets them either
// way. Tools turn it off so their terminal holds what their user asked for.
// Sets the variable too, for the libraries and programs the process starts later.
void SetDebugOutputEcho(bool echo);

// Collects every text that OutputDebugStringA writes while it exists, from
// every thread of the process.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // Everything written so far, in order.
  std::string Text() const;
  // True once `text` stands in what was written, false when `within` passes
  // first: woken by every write rather than looking again and again.
  bool WaitFor(const std::string& text, std::chrono::milliseconds within) const;

 private:
  friend class DebugOutput;
  void Append(const char* text, std::size_t length);

  mutable std::mutex mutex_;
  mutable std::condition_variable appended_;
  std::string text_;
};

}  // namespace platform
