#pragma once
// An X server of a test's own: Xvfb started with -displayfd (it picks a free
// display number and tells it), no window manager, stopped with the object.
// Tests side by side each have their own.

#include <sys/types.h>
#include <string>

namespace platform::gui::testing {

class XvfbServer {
 public:
  // Starts the server and waits until it accepts connections; Name() is
  // empty when it could not start.
  explicit XvfbServer(int width = 1280, int height = 800);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }
  bool Running() const { return !name_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Makes DISPLAY name the server for this process and the programs it
// starts, for its lifetime.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const XvfbServer& server);
  ~ScopedDisplay();
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  std::string previous_;
  bool hadPrevious_;
};

}  // namespace platform::gui::testing
