#include "hardware/http/Datastore.h"

namespace hardware::http {

Datastore::Subscription::Subscription(Subscription&& other) noexcept
    : store_(other.store_), entry_(other.entry_) {
  other.store_ = nullptr;
}

Datastore::Subscription::~Subscription() {
  if (store_) {
    std::lock_guard lock(store_->listenersMutex_);
    store_->listeners_.erase(entry_);
  }
}

Datastore::Datastore(Entries entries) : entries_(std::move(entries)) {}

Datastore::SetResult Datastore::Set(const std::string& path, const DatastoreValue& value) {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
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
    version = ++version_;
  }
  std::lock_guard lock(listenersMutex_);
  for (const Listener& listener : listeners_) {
    listener(path, value, version);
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

Datastore::Subscription Datastore::Subscribe(Listener listener) {
  std::lock_guard lock(listenersMutex_);
  listeners_.push_back(std::move(listener));
  return Subscription(this, std::prev(listeners_.end()));
}

}  // namespace hardware::http
