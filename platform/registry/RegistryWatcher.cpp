#include "platform/registry/RegistryWatcher.h"

#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::registry {
namespace {

struct Watch {
  RegistryStore store;
  std::string path;
  bool subtree;
  std::string snapshot;
  std::function<void()> changed;
};

// The process's watcher thread; started with the first watch, stopped and
// joined at exit.
class Watcher {
 public:
  Watcher() : inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), stop_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Watcher() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stop_, &one, sizeof(one));
    thread_.join();
    close(inotify_);
    close(stop_);
  }

  WatchId Add(const RegistryStore& store, std::string_view path, bool subtree, std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    // Watch the folder: the store is replaced by rename, which a watch on the
    // file itself would not follow.
    inotify_add_watch(inotify_, store.StoreFile().parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    std::string snapshot = store.Snapshot(path, subtree);
    if (snapshot.empty()) return 0;
    WatchId id = ++lastId_;
    watches_.emplace(id, Watch{store, std::string(path), subtree, std::move(snapshot), std::move(changed)});
    return id;
  }

  void Cancel(WatchId id) {
    std::lock_guard lock(mutex_);
    watches_.erase(id);
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      char buffer[4096];
      while (read(inotify_, buffer, sizeof(buffer)) > 0) {
      }
      FireChanged();
    }
  }

  void FireChanged() {
    std::vector<std::function<void()>> fired;
    {
      std::lock_guard lock(mutex_);
      for (auto it = watches_.begin(); it != watches_.end();) {
        Watch& watch = it->second;
        if (watch.store.Snapshot(watch.path, watch.subtree) != watch.snapshot) {
          fired.push_back(std::move(watch.changed));
          it = watches_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& changed : fired) changed();
  }

  int inotify_;
  int stop_;
  std::mutex mutex_;
  WatchId lastId_ = 0;
  std::map<WatchId, Watch> watches_;
  std::thread thread_;
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

}  // namespace

WatchId WatchKey(const RegistryStore& store, std::string_view path, bool subtree, std::function<void()> changed) {
  return TheWatcher().Add(store, path, subtree, std::move(changed));
}

void CancelWatch(WatchId id) { TheWatcher().Cancel(id); }

}  // namespace platform::registry
