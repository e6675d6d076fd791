#include "platform/registry/RegistryWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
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

// Set when the watcher is destroyed at exit. Keys held by other objects with
// static lifetime may be closed after that, and their watches are gone anyway.
std::atomic<bool> watcherGone{false};

// The process's watcher thread; started with the first watch, stopped and
// joined at exit.
class Watcher {
 public:
  Watcher() : inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), stop_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Watcher() {
    watcherGone = true;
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
    const std::filesystem::path folder = store.StoreFile().parent_path();
    const int folderWatch = inotify_add_watch(inotify_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    if (folderWatch >= 0) folders_[folderWatch] = folder;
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

  std::uint64_t Looks() {
    std::lock_guard lock(mutex_);
    return looks_;
  }

  bool WaitForLooks(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return looked_.wait_for(lock, timeout, [&] { return looks_ >= count; });
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const std::set<std::filesystem::path> written = ReadWrittenFiles();
      if (!written.empty()) FireChanged(written);
    }
  }

  // The files the pending events name. Only the store matters: reading the
  // store writes its lock file, and reacting to that would wake us for ever.
  std::set<std::filesystem::path> ReadWrittenFiles() {
    std::set<std::filesystem::path> written;
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = read(inotify_, buffer, sizeof(buffer))) > 0) {
      std::lock_guard lock(mutex_);
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          // Events were lost: look at every store.
          for (const auto& [id, watch] : watches_) written.insert(watch.store.StoreFile());
          continue;
        }
        const auto folder = folders_.find(event->wd);
        if (folder != folders_.end() && event->len > 0) written.insert(folder->second / event->name);
      }
    }
    return written;
  }

  void FireChanged(const std::set<std::filesystem::path>& written) {
    std::vector<std::function<void()>> fired;
    {
      std::lock_guard lock(mutex_);
      bool looked = false;
      for (auto it = watches_.begin(); it != watches_.end();) {
        Watch& watch = it->second;
        const bool storeChanged = written.count(watch.store.StoreFile()) != 0;
        looked = looked || storeChanged;
        if (storeChanged && watch.store.Snapshot(watch.path, watch.subtree) != watch.snapshot) {
          fired.push_back(std::move(watch.changed));
          it = watches_.erase(it);
        } else {
          ++it;
        }
      }
      if (looked) {
        ++looks_;
        looked_.notify_all();
      }
    }
    for (auto& changed : fired) changed();
  }

  int inotify_;
  int stop_;
  std::mutex mutex_;
  std::condition_variable looked_;
  std::uint64_t looks_ = 0;
  WatchId lastId_ = 0;
  std::map<WatchId, Watch> watches_;
  std::map<int, std::filesystem::path> folders_;  // by inotify watch descriptor
  std::thread thread_;
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

}  // namespace

WatchId WatchKey(const RegistryStore& store, std::string_view path, bool subtree, std::function<void()> changed) {
  if (watcherGone) return 0;
  return TheWatcher().Add(store, path, subtree, std::move(changed));
}

void CancelWatch(WatchId id) {
  if (!watcherGone) TheWatcher().Cancel(id);
}

std::uint64_t StoreLooks() { return watcherGone ? 0 : TheWatcher().Looks(); }

bool WaitForStoreLooks(std::uint64_t count, std::chrono::milliseconds timeout) {
  return !watcherGone && TheWatcher().WaitForLooks(count, timeout);
}

}  // namespace platform::registry
