#pragma once
// The interface's settings: values by slash-separated path ("ext/configuredRate",
// "ext/ibank/0/name"), each of a fixed type, and a version that moves on every
// change. The rest of the model listens for changes (a new sample rate changes
// the clock).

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

  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&&) = delete;
    Subscription(const Subscription&) = delete;
    // Once it returns, the listener is not running and is never called again.
    ~Subscription();

   private:
    friend class Datastore;
    Subscription(Datastore* store, std::list<Listener>::iterator entry) : store_(store), entry_(entry) {}
    Datastore* store_;
    std::list<Listener>::iterator entry_;
  };

  // The version starts at 1.
  explicit Datastore(Entries entries = {});
  Datastore(const Datastore&) = delete;
  Datastore& operator=(const Datastore&) = delete;

  // Only existing paths take values, and only of their own type: the paths
  // are the interface's, fixed when it is made.
  SetResult Set(const std::string& path, const DatastoreValue& value);

  std::optional<DatastoreValue> Get(const std::string& path) const;
  std::uint64_t Version() const;
  // All entries and the version they belong to, taken together.
  std::pair<Entries, std::uint64_t> Snapshot() const;

  [[nodiscard]] Subscription Subscribe(Listener listener);

 private:
  mutable std::mutex mutex_;
  Entries entries_;
  std::uint64_t version_ = 1;

  // Held while listeners run and while one is removed; recursive so that a
  // listener may change the datastore itself.
  std::recursive_mutex listenersMutex_;
  std::list<Listener> listeners_;
};

}  // namespace hardware::http
