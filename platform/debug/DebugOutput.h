#pragma once
// The system debugger output of user-mode programs. Each text goes to standard
// error and is appended to the program's log file in the root's "logs" folder
// ("<program>.log"), whole, one writer at a time, as one line, with its colour
// codes only where standard error is a terminal. Tests read what was written,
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
