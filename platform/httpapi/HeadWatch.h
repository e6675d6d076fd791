#pragma once
// The connections of a request queue that wait for their next request head,
// in one epoll set that the thread waiting for a request watches itself: the
// client's bytes wake the thread that will serve them, not an I/O thread that
// would then have to wake it.

#include <cstddef>

#include "platform/base/FileDescriptor.h"

namespace platform::httpapi {

class HeadWatch {
 public:
  HeadWatch();
  HeadWatch(const HeadWatch&) = delete;
  HeadWatch& operator=(const HeadWatch&) = delete;

  bool IsOpen() const { return epoll_.IsValid() && nudged_.IsValid() && released_.IsValid(); }

  // Reports `owner` once when the socket has bytes, or was closed or shut
  // down; it is then left out until watched again. False when it cannot be
  // watched.
  bool Watch(int socket, void* owner);
  // Waits until watched sockets are ready and stores their owners; returns how
  // many, or 0 when nudged, or once released (and at once ever after).
  size_t Wait(void** ready, size_t capacity);
  // The owners of sockets ready now, without waiting; a nudge is left for the
  // wait it is meant for.
  size_t Poll(void** ready, size_t capacity);
  // Ends the wait under way, or else the next one.
  void Nudge();
  // Ends every wait, now and later.
  void Release();

 private:
  size_t Take(void** ready, size_t capacity, bool wait);

  platform::FileDescriptor epoll_;
  platform::FileDescriptor nudged_;    // an event counter, read by the wait it ends
  platform::FileDescriptor released_;  // an event counter, readable once released
};

}  // namespace platform::httpapi
