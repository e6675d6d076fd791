/*
 * Polls a socket on a thread of its own and triggers a work item when it is readable, then rests
 * until Rearm.
 */
#include "HTTPServer/Util/SocketWatch.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

#include "DriverCommon/WorkLoop/WorkItem.h"

SocketWatch::SocketWatch(int socket, WorkItem* ready)
    : socket_(socket), ready_(ready), wake_(eventfd(0, EFD_CLOEXEC)), thread_([this] { Watch(); }) {}

SocketWatch::~SocketWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The thread may be waiting on the condition or in poll, so both are woken.
  changed_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof(one));
  thread_.join();
}

void SocketWatch::Rearm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  changed_.notify_all();
}

void SocketWatch::Watch() {
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return armed_ || stopping_; });
      if (stopping_) {
        return;
      }
    }
    pollfd watched[2] = {{socket_, POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    const int ready = poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0 || watched[1].revents != 0) {
      return;
    }
    if (watched[0].revents != 0) {
      {
        // Disarmed before the trigger: the loop may read and call Rearm at once, and clearing the
        // flag afterwards would undo that.
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
      }
      ready_->Trigger();
    }
  }
}
