#include "platform/httpapi/HeadWatch.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::httpapi {

namespace {

constexpr size_t kMostReadyAtOnce = 64;

void Count(const platform::FileDescriptor& counter) {
  const std::uint64_t one = 1;
  if (counter.IsValid()) [[maybe_unused]]
    auto written = ::write(counter.Get(), &one, sizeof(one));
}

}  // namespace

HeadWatch::HeadWatch()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      nudged_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      released_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!IsOpen()) return;
  // Each nudge is an edge that ends one wait without the wait having to read
  // the counter; a release stays level and ends every wait from then on.
  for (const platform::FileDescriptor* counter : {&nudged_, &released_}) {
    epoll_event event{};
    event.events = counter == &nudged_ ? EPOLLIN | EPOLLET : EPOLLIN;
    event.data.ptr = const_cast<platform::FileDescriptor*>(counter);
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, counter->Get(), &event);
  }
}

bool HeadWatch::Watch(int socket, void* owner) {
  if (!epoll_.IsValid()) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = owner;
  // A socket reported before is still in the set, only switched off.
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, socket, &event) == 0) return true;
  return errno == ENOENT && ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, socket, &event) == 0;
}

size_t HeadWatch::Wait(void** ready, size_t capacity) { return Take(ready, capacity, true); }

size_t HeadWatch::Poll(void** ready, size_t capacity) { return Take(ready, capacity, false); }

size_t HeadWatch::Take(void** ready, size_t capacity, bool wait) {
  epoll_event events[kMostReadyAtOnce];
  const int wanted = static_cast<int>(capacity < kMostReadyAtOnce ? capacity : kMostReadyAtOnce);
  for (;;) {
    const int count = ::epoll_wait(epoll_.Get(), events, wanted, wait ? -1 : 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return 0;
    size_t owners = 0;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == &released_) return 0;
      if (events[i].data.ptr == &nudged_) {
        // A look without waiting passes the nudge on to the wait it is meant for.
        if (!wait) Count(nudged_);
        continue;
      }
      ready[owners++] = events[i].data.ptr;
    }
    return owners;
  }
}

void HeadWatch::Nudge() { Count(nudged_); }

void HeadWatch::Release() { Count(released_); }

}  // namespace platform::httpapi
