#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/FileDescriptor.h"

class WorkItem;

// Tells a work loop when a socket has something to read, so a DNS-SD
// reference owned by that loop's thread is served there. It triggers `ready`
// once per readable spell: the owner reads, then calls Rearm.
class SocketWatch {
 public:
  SocketWatch(int socket, WorkItem* ready);
  // Stops and joins the watching thread; the socket is the owner's.
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  void Rearm();

 private:
  void Watch();

  int socket_;
  WorkItem* ready_;
  platform::FileDescriptor wake_;
  std::mutex mutex_;  // guards armed_ and stopping_
  std::condition_variable changed_;
  bool armed_ = true;
  bool stopping_ = false;
  std::thread thread_;
};
