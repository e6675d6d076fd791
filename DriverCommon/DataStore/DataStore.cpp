/*
 * Keeps the mirror's entries in two maps: one owns each entry under its path, the other finds it
 * by the stamp of its latest change. The setters look the entry up or create it, drop a value that
 * changes nothing, and otherwise move the entry to the newest stamp. That step also triggers one
 * work item on the bound loop unless one is already pending. The item tells the subscribers, who
 * then ask for the entries stamped after the last one they saw.
 */
#include "DriverCommon/DataStore/DataStore.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

#include "DriverCommon/WorkLoop/WorkItem.h"

namespace {

// Shorter paths first, then byte by byte.
struct LengthFirstLess {
  bool operator()(std::string_view left, std::string_view right) const {
    if (left.size() != right.size()) {
      return left.size() < right.size();
    }
    return left < right;
  }
};

// "%f" writes six decimals, so 2.5 becomes "2.500000". The largest float has 39 digits before the
// point; with sign, point, decimals and the closing null that makes 48 characters, within the 64
// here.
std::string RealText(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

}  // namespace

class DataStore::Impl {
 public:
  ~Impl() {
    deliver_.Detach();
    deliver_.WaitUntilIdle();
  }

  // The entry for `path`, created with type `type` when new; `created` tells which.
  Entry& Find(const void* source, const std::string& path, std::uint32_t type, std::uint32_t flags, bool& created) {
    const auto found = byPath_.find(std::string_view(path));
    created = found == byPath_.end();
    Entry* entry;
    if (created) {
      auto owned = std::make_unique<Entry>();
      owned->path = path;
      // An integer from the interface gets 0x81000000 | 0x00100000 = 0x81100000, from which Type()
      // reads 0x10 again.
      owned->flags = (type << 16) | flags;
      entry = owned.get();
      // The key has to view the entry's own string: the caller's `path` may be gone after this
      // call.
      byPath_.emplace(std::string_view(entry->path), std::move(owned));
    } else {
      entry = found->second.get();
    }
    entry->source = source;
    return *entry;
  }

  // Whether an existing entry takes a new value of this type at all.
  static bool Accepts(const Entry& entry, std::uint32_t type) {
    // The origin bits tested are those the entry was created with, not those of the new value. An
    // entry created without them keeps its first value, and no entry changes type.
    return entry.Type() == type && (entry.flags & kOriginMask) != 0;
  }

  // An entry holds one place in byStamp_, that of its latest change: with the counter at 7, an
  // entry stamped 3 moves to 8, and a subscriber that last saw 5 gets it once. Stamp 0 means not
  // yet stamped.
  void MarkChanged(Entry& entry) {
    if (entry.stamp != 0) {
      byStamp_.erase(entry.stamp);
    }
    entry.stamp = ++counter_;
    byStamp_.emplace(entry.stamp, &entry);
    if (!deliveryPending_) {
      deliveryPending_ = true;
      deliver_.Trigger();
    }
  }

  static void DeliverChanges(WorkLoopItem*, void* context) {
    auto* self = static_cast<Impl*>(context);
    // Cleared before anyone is told, so that a change made from within a callback triggers another
    // delivery.
    self->deliveryPending_ = false;
    // A subscriber may unsubscribe itself or another while being told.
    const std::vector<Client*> clients = self->clients_;
    for (Client* client : clients) {
      // A client removed earlier in this round may already be destroyed, so the live list decides.
      // One that subscribes during the round is not in the copy and hears of later changes.
      if (std::find(self->clients_.begin(), self->clients_.end(), client) != self->clients_.end()) {
        client->OnDataStoreChanged();
      }
    }
  }

  WorkItem deliver_;
  std::map<std::uint64_t, Entry*> byStamp_;
  // An entry's path is not altered once it is stored here, which keeps the key views valid.
  std::map<std::string_view, std::unique_ptr<Entry>, LengthFirstLess> byPath_;
  std::uint64_t counter_ = 0;
  std::vector<Client*> clients_;
  bool deliveryPending_ = false;
};

DataStore::DataStore() : impl_(std::make_unique<Impl>()) {}

DataStore::~DataStore() {
  // A client may outlive the store; without this its destructor would call into a destroyed one.
  for (Client* client : impl_->clients_) {
    client->store_ = nullptr;
  }
}

void DataStore::SetString(const void* source, const std::string& path, const std::string& value, std::uint32_t flags,
                          std::uint16_t extraFlags) {
  bool created = false;
  Entry& entry = impl_->Find(source, path, kTypeString, flags, created);
  if (created && flags != 0) {
    entry.flags |= extraFlags;
  }
  if (!created && (!Impl::Accepts(entry, kTypeString) || entry.text == value)) {
    return;
  }
  entry.text = value;
  impl_->MarkChanged(entry);
}

void DataStore::SetInt(const void* source, const std::string& path, std::int32_t value, std::uint32_t flags) {
  bool created = false;
  Entry& entry = impl_->Find(source, path, kTypeInteger, flags, created);
  // A new entry is stamped even when the value equals the default 0, so that subscribers learn of
  // the path.
  if (!created && (!Impl::Accepts(entry, kTypeInteger) || entry.intValue == value)) {
    return;
  }
  entry.intValue = value;
  entry.text = std::to_string(value);
  impl_->MarkChanged(entry);
}

void DataStore::SetFloat(const void* source, const std::string& path, float value, std::uint32_t flags) {
  bool created = false;
  Entry& entry = impl_->Find(source, path, kTypeReal, flags, created);
  if (!created && (!Impl::Accepts(entry, kTypeReal) || entry.realValue == value)) {
    return;
  }
  // NaN and the infinities pass the comparison above, as they equal no stored number. The entry
  // then keeps its last finite value, or 0 when new, and is stamped all the same.
  if (std::isfinite(value)) {
    entry.realValue = value;
  }
  entry.text = RealText(entry.realValue);
  impl_->MarkChanged(entry);
}

bool DataStore::GetInt(const std::string& path, std::int32_t& out) const {
  const auto found = impl_->byPath_.find(std::string_view(path));
  if (found == impl_->byPath_.end() || found->second->Type() != kTypeInteger) {
    return false;
  }
  out = found->second->intValue;
  return true;
}

bool DataStore::GetString(const std::string& path, std::string& out) const {
  const auto found = impl_->byPath_.find(std::string_view(path));
  if (found == impl_->byPath_.end() || found->second->Type() != kTypeString) {
    return false;
  }
  out = found->second->text;
  return true;
}

std::uint64_t DataStore::GetStamp() const { return impl_->counter_; }

void DataStore::ForEachChangedSince(const void* skipSource, std::uint64_t since,
                                    std::vector<const Entry*>& out) const {
  // Stamps start at 1, so a `since` of 0 yields every entry.
  for (auto it = impl_->byStamp_.upper_bound(since); it != impl_->byStamp_.end(); ++it) {
    if (skipSource == nullptr || it->second->source != skipSource) {
      out.push_back(it->second);
    }
  }
}

void DataStore::SetWorkLoop(WorkLoop* loop) { impl_->deliver_.Init(loop, &Impl::DeliverChanges, impl_.get()); }

void DataStore::RemoveClient(Client* client) {
  if (client->store_ == this) {
    client->store_ = nullptr;
  }
  auto& clients = impl_->clients_;
  const auto found = std::find(clients.begin(), clients.end(), client);
  if (found == clients.end()) {
    return;
  }
  clients.erase(found);
  client->lastSeenStamp_ = 0;
}

void DataStore::StopDelivery() {
  impl_->deliver_.Detach();
  // The detached item will not run to clear this flag; left set, it would keep later changes from
  // triggering a delivery after a new SetWorkLoop.
  impl_->deliveryPending_ = false;
  for (Client* client : impl_->clients_) {
    client->store_ = nullptr;
  }
  impl_->clients_.clear();
}

DataStore::Client::~Client() {
  if (store_ != nullptr) {
    store_->RemoveClient(this);
  }
}

void DataStore::Client::Attach(DataStore* store) {
  if (store == nullptr) {
    return;
  }
  store_ = store;
  auto& clients = store->impl_->clients_;
  if (std::find(clients.begin(), clients.end(), this) == clients.end()) {
    // From 0 a new subscriber's first fetch brings the whole store, not just later changes.
    lastSeenStamp_ = 0;
    clients.push_back(this);
  }
}
