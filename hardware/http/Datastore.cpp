/*
 * Keeps typed values under a running version number and tells subscribers what changed. A write
 * passes the type test and the subscribers' checks, is stored, and lets follow-ups bring further
 * entries along, all under mutex_. Listeners run after that lock is released, under
 * listenersMutex_, so no method here holds both.
 */
#include "hardware/http/Datastore.h"

namespace hardware::http {

// List iterators stay valid while other entries come and go, so copying them is enough; clearing
// store_ keeps the moved-from object from erasing them too.
Datastore::Subscription::Subscription(Subscription&& other) noexcept
    : store_(other.store_), listener_(other.listener_), followUp_(other.followUp_), check_(other.check_) {
  other.store_ = nullptr;
}

// Taking listenersMutex_ waits for a running round of listeners, so the listener is not called
// once this returns. The store must still exist here.
Datastore::Subscription::~Subscription() {
  if (store_) {
    {
      std::lock_guard lock(store_->mutex_);
      store_->followUps_.erase(followUp_);
      store_->checks_.erase(check_);
    }
    std::lock_guard lock(store_->listenersMutex_);
    store_->listeners_.erase(listener_);
  }
}

Datastore::Datastore(Entries entries) : entries_(std::move(entries)) {}

Datastore::SetResult Datastore::AcceptsLocked(const std::string& path, const DatastoreValue& value,
                                              std::string* refusal) const {
  const auto entry = entries_.find(path);
  if (entry == entries_.end()) {
    return SetResult::kUnknownPath;
  }
  if (entry->second.index() != value.index()) {
    return SetResult::kWrongType;
  }
  // Checks run before the comparison, so even the value already stored can be refused. They run
  // under mutex_ and must not call back into Get or Set.
  for (const Check& check : checks_) {
    if (!check) {
      continue;
    }
    if (std::string why = check(path, value); !why.empty()) {
      if (refusal) {
        *refusal = std::move(why);
      }
      return SetResult::kRefused;
    }
  }
  return entry->second == value ? SetResult::kUnchanged : SetResult::kChanged;
}

Datastore::SetResult Datastore::ChangeLocked(const std::string& path, const DatastoreValue& value,
                                             std::string* refusal) {
  const SetResult result = AcceptsLocked(path, value, refusal);
  if (result == SetResult::kChanged) {
    entries_[path] = value;
  }
  return result;
}

Datastore::SetResult Datastore::Set(const std::string& path, const DatastoreValue& value, std::string* refusal) {
  std::uint64_t version = 0;
  Entries changed;
  {
    std::lock_guard lock(mutex_);
    if (const SetResult result = ChangeLocked(path, value, refusal); result != SetResult::kChanged) {
      return result;
    }
    changed.emplace(path, value);
    for (const FollowUp& followUp : followUps_) {
      if (!followUp) {
        continue;
      }
      // Brought entries pass the same tests but start no follow-ups themselves; a refused one is
      // left out and the Set still succeeds.
      for (const auto& [brought, broughtValue] : followUp(path, value)) {
        if (ChangeLocked(brought, broughtValue) == SetResult::kChanged) {
          changed.insert_or_assign(brought, broughtValue);
        }
      }
    }
    // One step covers the whole write: if setting A at version 7 also changes B, listeners hear of
    // both with version 8.
    version = ++version_;
  }
  if (beforeListeners_) {
    beforeListeners_(version);
  }
  std::lock_guard lock(listenersMutex_);
  for (const auto& [changedPath, changedValue] : changed) {
    for (const Listener& listener : listeners_) {
      listener(changedPath, changedValue, version);
    }
  }
  return SetResult::kChanged;
}

std::optional<DatastoreValue> Datastore::Get(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(path);
  if (entry == entries_.end()) {
    return std::nullopt;
  }
  return entry->second;
}

std::uint64_t Datastore::Version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::pair<Datastore::Entries, std::uint64_t> Datastore::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {entries_, version_};
}

Datastore::Subscription Datastore::Subscribe(Listener listener, FollowUp followUp, Check check) {
  std::list<FollowUp>::iterator followUpEntry;
  std::list<Check>::iterator checkEntry;
  {
    // Empty follow-ups and checks are stored too, so each subscription has entries to erase; the
    // loops in Set and AcceptsLocked skip them.
    std::lock_guard lock(mutex_);
    followUps_.push_back(std::move(followUp));
    followUpEntry = std::prev(followUps_.end());
    checks_.push_back(std::move(check));
    checkEntry = std::prev(checks_.end());
  }
  std::lock_guard lock(listenersMutex_);
  listeners_.push_back(std::move(listener));
  return Subscription(this, std::prev(listeners_.end()), followUpEntry, checkEntry);
}

}  // namespace hardware::http
