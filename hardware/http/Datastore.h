#pragma once
// The interface's settings: values by slash-separated path ("ext/configuredRate",
// "ext/ibank/0/name"), each of a fixed type, and a version that moves on every
// change. The rest of the model listens for changes (a new sample rate changes
// the clock), and may add the values a change brings with it, which move in
// the same version: a host never reads one without the other.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "hardware/http/DatastoreValue.h"

namespace hardware::http {

class Datastore {
 public:
  enum class SetResult { kChanged, kUnchanged, kUnknownPath, kWrongType };

  using Entries = std::map<std::string, DatastoreValue>;
  // Called after every change, outside the datastore's lock, on the thread that
  // made it; one call at a time.
  using Listener = std::function<void(const std::string& path, const DatastoreValue& value, std::uint64_t version)>;
  // The values a change brings with it (a rate written is the configured rate
  // too). Asked under the datastore's lock, so it may not use the datastore.
  using FollowUp = std::function<Entries(const std::string& path, const DatastoreValue& value)>;

  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&&) = delete;
    Subscription(const Subscription&) = delete;
    // Once it returns, the listener is not running and is never called again,
    // and the follow-up is never asked again.
    ~Subscription();

   private:
    friend class Datastore;
    Subscription(Datastore* store, std::list<Listener>::iterator listener, std::list<FollowUp>::iterator followUp)
        : store_(store), listener_(listener), followUp_(followUp) {}
    Datastore* store_;
    std::list<Listener>::iterator listener_;
    std::list<FollowUp>::iterator followUp_;
  };

  // The version starts at 1.
  explicit Datastore(Entries entries = {});
  Datastore(const Datastore&) = delete;
  Datastore& operator=(const Datastore&) = delete;

  // Only existing paths take values, and only of their own type: the paths
  // are the interface's, fixed when it is made. The values the change brings
  // with it are set in the same version; listeners hear each value changed.
  SetResult Set(const std::string& path, const DatastoreValue& value);

  std::optional<DatastoreValue> Get(const std::string& path) const;
  std::uint64_t Version() const;
  // All entries and the version they belong to, taken together.
  std::pair<Entries, std::uint64_t> Snapshot() const;

  [[nodiscard]] Subscription Subscribe(Listener listener, FollowUp followUp = {});

 private:
  // Under the lock: stores `value` at `path` when it is a change.
  SetResult ChangeLocked(const std::string& path, const DatastoreValue& value);

  mutable std::mutex mutex_;
  Entries entries_;
  std::uint64_t version_ = 1;
  std::list<FollowUp> followUps_;  // under mutex_, one per subscription (empty for none)

  // Held while listeners run and while one is removed; recursive so that a
  // listener may change the datastore itself.
  std::recursive_mutex listenersMutex_;
  std::list<Listener> listeners_;
};

}  // namespace hardware::http
