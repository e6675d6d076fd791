/*
 * Sends each debug text to standard error, to a log file under the current system root and to the
 * registered captures. OutputDebugStringA passes its text to the process's single DebugOutput,
 * which handles one text at a time under its mutex. Echo and file get a formatted record, captures
 * the text as it came. A capture registers itself for its lifetime and has a mutex of its own,
 * taken while the writer's is held, so code holding a capture's mutex must not call into the
 * writer.
 */
#include "platform/debug/DebugOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/debug/LogRecord.h"
#include "platform/root/SystemRoot.h"

namespace platform {

// The process's one writer: serialises the texts and keeps the log file of the
// current root open.
class DebugOutput {
 public:
  static DebugOutput& Instance() {
    // Never destroyed: threads may still write while the process exits.
    static DebugOutput* instance = new DebugOutput;
    return *instance;
  }

  void Write(const char* text) {
    std::size_t length = std::strlen(text);
    const std::string record = AsLogRecord(std::string_view(text, length), false);
    std::lock_guard guard(mutex_);
    if (echo_) {
      // Only a terminal gets the second form of the record; redirected output gets the same bytes
      // as the log file.
      const std::string shown = errorIsTerminal_ ? AsLogRecord(std::string_view(text, length), true) : record;
      WriteWhole(STDERR_FILENO, shown.data(), shown.size());
    }
    if (int file = LogFileOfCurrentRoot(); file >= 0) {
      WriteWhole(file, record.data(), record.size());
    }
    for (DebugOutputCapture* capture : captures_) {
      capture->Append(text, length);
    }
  }

  void SetEcho(bool echo) {
    std::lock_guard guard(mutex_);
    echo_ = echo;
  }

  void AddCapture(DebugOutputCapture* capture) {
    std::lock_guard guard(mutex_);
    captures_.push_back(capture);
  }

  void RemoveCapture(DebugOutputCapture* capture) {
    std::lock_guard guard(mutex_);
    captures_.erase(std::remove(captures_.begin(), captures_.end(), capture), captures_.end());
  }

 private:
  static void WriteWhole(int file, const char* text, std::size_t length) {
    while (length > 0) {
      // A write may take only part of the text: if 60 of 100 bytes are written, the loop goes on
      // with the other 40. An interrupted call is repeated, and any other failure drops the rest.
      ssize_t written = ::write(file, text, length);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        return;
      }
      text += written;
      length -= static_cast<std::size_t>(written);
    }
  }

  // Tests give each test its own root, so the file follows the root variable.
  int LogFileOfCurrentRoot() {
    const char* configured = std::getenv(kSystemRootVariable);
    std::string root = configured ? configured : "";
    if (file_ >= 0 && root == openRoot_) {
      return file_;
    }
    if (file_ >= 0) {
      ::close(file_);
    }
    openRoot_ = root;
    file_ = -1;
    try {
      // O_APPEND puts each write at the file's current end, even when several processes share the
      // log.
      file_ = ::open(DebugLogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    } catch (const std::exception&) {
      // No log folder: the text still reaches standard error.
    }
    return file_;
  }

  static bool EchoAsStarted() {
    const char* echo = std::getenv(kDebugOutputEchoVariable);
    return !echo || std::string_view(echo) != "0";
  }

  const bool errorIsTerminal_ = isatty(STDERR_FILENO) != 0;
  bool echo_ = EchoAsStarted();
  std::mutex mutex_;
  std::string openRoot_;
  int file_ = -1;
  std::vector<DebugOutputCapture*> captures_;
};

std::filesystem::path DebugLogPath() {
  return SystemFolder("logs") / (std::string(program_invocation_short_name) + ".log");
}

void SetDebugOutputEcho(bool echo) {
  // Libraries loaded later (a driver a host opens) keep a writer of their own,
  // which starts from the variable.
  setenv(kDebugOutputEchoVariable, echo ? "1" : "0", 1);
  // The variable is read only when a writer is created, so one that already exists has to be told
  // directly.
  DebugOutput::Instance().SetEcho(echo);
}

DebugOutputCapture::DebugOutputCapture() { DebugOutput::Instance().AddCapture(this); }

// Removal waits for the writer's mutex, so an Append in progress ends before the capture's members
// are destroyed.
DebugOutputCapture::~DebugOutputCapture() { DebugOutput::Instance().RemoveCapture(this); }

std::string DebugOutputCapture::Text() const {
  std::lock_guard guard(mutex_);
  return text_;
}

bool DebugOutputCapture::WaitFor(const std::string& text, std::chrono::milliseconds within) const {
  std::unique_lock lock(mutex_);
  // Searches everything captured so far, so text that arrived before the call, or in several
  // pieces, counts too. Returns false when the time runs out.
  return appended_.wait_for(lock, within, [&] { return text_.find(text) != std::string::npos; });
}

void DebugOutputCapture::Append(const char* text, std::size_t length) {
  {
    std::lock_guard guard(mutex_);
    text_.append(text, length);
  }
  appended_.notify_all();
}

}  // namespace platform

void OutputDebugStringA(PCSTR text) {
  if (text != nullptr) {
    platform::DebugOutput::Instance().Write(text);
  }
}
