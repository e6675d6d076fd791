#pragma once
// GET "/datastore" as the interface answers it: the whole tree with its version
// as "ETag" at once, or, when the host already has the current version
// ("If-None-Match"), held until the version moves (200 with the new tree) or
// the interface's own wait has passed (304).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "hardware/http/Datastore.h"
#include "hardware/http/DeviceHttpMessage.h"
#include "platform/clock/Clock.h"

namespace hardware::http {

class DatastoreLongPoll {
 public:
  using Answer = std::function<void(DeviceResponse)>;

  DatastoreLongPoll(Datastore& datastore, platform::Ticks wait);
  // Held requests are dropped unanswered: the interface is going away.
  ~DatastoreLongPoll();
  DatastoreLongPoll(const DatastoreLongPoll&) = delete;
  DatastoreLongPoll& operator=(const DatastoreLongPoll&) = delete;

  // `knownVersion` is the host's "If-None-Match", when it sent a number.
  // `answer` runs once, on this thread or later on the datastore writer's or
  // the poll's own thread.
  void Get(std::optional<std::uint64_t> knownVersion, Answer answer);

  std::size_t HeldCount() const;
  // True once at least `count` requests are held, false when `within` passes
  // first; for whoever needs a poll to be waiting before it changes a value.
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds within) const;

 private:
  static DeviceResponse CurrentTree(const Datastore& datastore);

  struct Held {
    platform::Ticks deadline;
    Answer answer;
  };

  void ReleaseAll();
  void ExpireLoop();

  Datastore& datastore_;
  const platform::Ticks wait_;

  mutable std::mutex mutex_;
  // Told when a request is held and when the poll stops.
  mutable std::condition_variable changed_;
  std::list<Held> held_;
  bool stopping_ = false;

  Datastore::Subscription subscription_;
  std::thread expiry_;
};

}  // namespace hardware::http
