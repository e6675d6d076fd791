#include "hardware/http/Datastore.h"

namespace hardware::http {

Datastore::Subscription::Subscription(Subscription&& other) noexcept
    : store_(other.store_), listener_(other.listener_), followUp_(other.followUp_) {
  other.store_ = nullptr;
}

Datastore::Subscription::~Subscription() {
  if (store_) {
    {
      std::lock_guard lock(store_->mutex_);
      store_->followUps_.erase(followUp_);
    }
    std::lock_guard lock(store_->listenersMutex_);
    store_->listeners_.erase(listener_);
  }
}

Datastore::Datastore(Entries entries) : entries_(std::move(entries)) {}

Datastore::SetResult Datastore::ChangeLocked(const std::string& path, const DatastoreValue& value) {
  const auto entry = entries_.find(path);
  if (entry == entries_.end()) {
    return SetResult::kUnknownPath;
  }
  if (entry->second.index() != value.index()) {
    return SetResult::kWrongType;
  }
  if (entry->second == value) {
    return SetResult::kUnchanged;
  }
  entry->second = value;
  return SetResult::kChanged;
}

Datastore::SetResult Datastore::Set(const std::string& path, const DatastoreValue& value) {
  std::uint64_t version = 0;
  Entries changed;
  {
    std::lock_guard lock(mutex_);
    if (const SetResult result = ChangeLocked(path, value); result != SetResult::kChanged) {
      return result;
    }
    changed.emplace(path, value);
    for (const FollowUp& followUp : followUps_) {
      if (!followUp) {
        continue;
      }
      for (const auto& [brought, broughtValue] : followUp(path, value)) {
        if (ChangeLocked(brought, broughtValue) == SetResult::kChanged) {
          changed.insert_or_assign(brought, broughtValue);
        }
      }
    }
    version = ++version_;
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

Datastore::Subscription Datastore::Subscribe(Listener listener, FollowUp followUp) {
  std::list<FollowUp>::iterator followUpEntry;
  {
    std::lock_guard lock(mutex_);
    followUps_.push_back(std::move(followUp));
    followUpEntry = std::prev(followUps_.end());
  }
  std::lock_guard lock(listenersMutex_);
  listeners_.push_back(std::move(listener));
  return Subscription(this, std::prev(listeners_.end()), followUpEntry);
}

}  // namespace hardware::http
