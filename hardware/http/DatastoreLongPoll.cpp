/*
 * Answers tree requests at once or holds them in a list that two threads empty: the datastore
 * writer's, through ReleaseAll, and the poll's own, through ExpireLoop. A held request is taken
 * off the list under the mutex before it is answered, so just one of them answers it. Answers run
 * with the mutex released.
 */
#include "hardware/http/DatastoreLongPoll.h"

#include <algorithm>
#include <vector>

#include "hardware/http/DatastoreJson.h"

namespace hardware::http {

// The subscription and the thread come last because both may use the mutex and the list as soon as
// they exist.
DatastoreLongPoll::DatastoreLongPoll(Datastore& datastore, platform::Ticks wait)
    : datastore_(datastore),
      wait_(wait),
      subscription_(datastore.Subscribe([this](const std::string&, const DatastoreValue&, std::uint64_t) {
        ReleaseAll();
      })),
      expiry_([this] { ExpireLoop(); }) {}

// The join waits for expired answers already being given. The subscription goes after it, before
// the list and mutex a late listener call would still touch.
DatastoreLongPoll::~DatastoreLongPoll() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    held_.clear();
  }
  changed_.notify_all();
  expiry_.join();
}

DeviceResponse DatastoreLongPoll::CurrentTree(const Datastore& datastore) {
  const auto [entries, version] = datastore.Snapshot();
  return DeviceResponse{200, {{"Content-Type", "application/json"}, {"ETag", std::to_string(version)}},
                        DatastoreToJson(entries)};
}

void DatastoreLongPoll::Get(std::optional<std::uint64_t> knownVersion, Answer answer) {
  {
    // Checked and held under one lock, so a change that comes in between is
    // seen by ReleaseAll.
    std::lock_guard lock(mutex_);
    if (knownVersion && *knownVersion == datastore_.Version()) {
      held_.push_back(Held{platform::ProcessClock().Now() + wait_, std::move(answer)});
      changed_.notify_all();
      return;
    }
  }
  answer(CurrentTree(datastore_));
}

std::size_t DatastoreLongPoll::HeldCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

bool DatastoreLongPoll::WaitForHeld(std::size_t count, std::chrono::milliseconds within) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, within, [&] { return held_.size() >= count; });
}

void DatastoreLongPoll::ReleaseAll() {
  std::list<Held> released;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole list lets an answer call Get again: the new request lands in the emptied
    // list and waits for the next change.
    released.swap(held_);
  }
  if (released.empty()) {
    return;
  }
  const DeviceResponse tree = CurrentTree(datastore_);
  for (Held& poll : released) {
    poll.answer(tree);
  }
}

void DatastoreLongPoll::ExpireLoop() {
  platform::Clock& clock = platform::ProcessClock();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (held_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const platform::Ticks next =
        std::min_element(held_.begin(), held_.end(), [](const Held& a, const Held& b) {
          return a.deadline < b.deadline;
        })->deadline;
    // A newly held request also wakes this wait, and the earliest deadline is worked out afresh.
    // With a wait of 1000 ticks, requests held at 0 and 300 expire at 1000 and 1300.
    if (clock.Now() < next) {
      clock.WaitUntil(changed_, lock, next);
      continue;
    }
    std::vector<Answer> expired;
    for (auto poll = held_.begin(); poll != held_.end();) {
      if (poll->deadline <= clock.Now()) {
        expired.push_back(std::move(poll->answer));
        poll = held_.erase(poll);
      } else {
        ++poll;
      }
    }
    const std::string version = std::to_string(datastore_.Version());
    lock.unlock();
    for (Answer& answer : expired) {
      answer(DeviceResponse{304, {{"ETag", version}}, {}});
    }
    lock.lock();
  }
}

}  // namespace hardware::http
