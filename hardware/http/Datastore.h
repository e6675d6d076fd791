#pragma once
// The interface's settings: values by slash-separated path ("ext/configuredRate",
// "ext/ibank/0/name"), each of a fixed type, and a version that moves on every
// change. The rest of the model listens for changes (a new sample rate changes
// the clock), may add the values a change brings with it, which move in the
// same version (a host never reads one without the other), and may refuse a
// value the interface cannot take, in words.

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
  enum class SetResult { kChanged, kUnchanged, kUnknownPath, kWrongType, kRefused };

  using Entries = std::map<std::string, DatastoreValue>;
  // Called after every change, outside the datastore's lock, on the thread that
  // made it; one call at a time.
  using Listener = std::function<void(const std::string& path, const DatastoreValue& value, std::uint64_t version)>;
  // The values a change brings with it (a rate written is the configured rate
  // too). Asked under the datastore's lock, so it may not use the datastore.
  using FollowUp = std::function<Entries(const std::string& path, const DatastoreValue& value)>;
  // Why the interface cannot take `value` at `path`, or empty when it can.
  // Asked under the datastore's lock before a value is stored.
  using Check = std::function<std::string(const std::string& path, const DatastoreValue& value)>;

  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&&) = delete;
    Subscription(const Subscription&) = delete;
    // Once it returns, the listener is not running and is never called again,
    // and the follow-up and the check are never asked again.
    ~Subscription();

   private:
    friend class Datastore;
    Subscription(Datastore* store, std::list<Listener>::iterator listener, std::list<FollowUp>::iterator followUp,
                 std::list<Check>::iterator check)
        : store_(store), listener_(listener), followUp_(followUp), check_(check) {}
    Datastore* store_;
    std::list<Listener>::iterator listener_;
    std::list<FollowUp>::iterator followUp_;
    std::list<Check>::iterator check_;
  };

  // The version starts at 1.
  explicit Datastore(Entries entries = {});
  Datastore(const Datastore&) = delete;
  Datastore& operator=(const Datastore&) = delete;

  // Only existing paths take values, and only of their own type: the paths
  // are the interface's, fixed when it is made. A value a check refuses is
  // not stored, and `refusal` (when given) says why. The values the change
  // brings with it are set in the same version; listeners hear each value changed.
  SetResult Set(const std::string& path, const DatastoreValue& value, std::string* refusal = nullptr);

  std::optional<DatastoreValue> Get(const std::string& path) const;
  std::uint64_t Version() const;
  // All entries and the version they belong to, taken together.
  std::pair<Entries, std::uint64_t> Snapshot() const;

  [[nodiscard]] Subscription Subscribe(Listener listener, FollowUp followUp = {}, Check check = {});

  // For tests of listeners that two writers reach at once: runs on the
  // writer's thread after its change is made and before its listeners hear
  // it, where another writer's change may overtake it. Set before any writer.
  void SetBeforeListenersHook(std::function<void(std::uint64_t version)> hook) { beforeListeners_ = std::move(hook); }

 private:
  // Under the lock: whether `value` may be stored at `path`, the check's words in `refusal`.
  SetResult AcceptsLocked(const std::string& path, const DatastoreValue& value, std::string* refusal) const;
  // Under the lock: stores `value` at `path` when it is a change it accepts.
  SetResult ChangeLocked(const std::string& path, const DatastoreValue& value, std::string* refusal = nullptr);

  mutable std::mutex mutex_;
  Entries entries_;
  std::uint64_t version_ = 1;
  std::list<FollowUp> followUps_;  // under mutex_, one per subscription (empty for none)
  std::list<Check> checks_;        // likewise

  // Held while listeners run and while one is removed; recursive so that a
  // listener may change the datastore itself.
  std::recursive_mutex listenersMutex_;
  std::list<Listener> listeners_;
  std::function<void(std::uint64_t version)> beforeListeners_;
};

}  // namespace hardware::http
