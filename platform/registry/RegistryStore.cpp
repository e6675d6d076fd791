/*
 * Keeps the registry as one text file and works on the whole of it at a time. An operation on a
 * key splits its path, takes the lock, loads the tree into a local root, runs a small action on it
 * and, for a change, writes the tree back before the lock goes. Nothing is cached between calls,
 * so a change made by another process is seen at the next one. Read and Modify hold this sequence;
 * the methods supply the action. The lock is not recursive, so an action must not call back into
 * the store.
 */
#include "platform/registry/RegistryStore.h"

#include "platform/registry/RegistryTree.h"
#include "platform/root/SystemRoot.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace platform::registry {
namespace {

// Holds the store for its lifetime: the process's own mutex keeps this
// process's threads apart, a record lock on the lock file keeps processes
// apart. Record locks belong to the process, so a child forked while a lock
// is held does not inherit it (as a descriptor lock would) and cannot wedge
// the store.
class StoreLock {
 public:
  // The mutex is declared and so taken before the file is opened, and is released after it is
  // closed. That order matters: closing any descriptor of a file drops all the record locks the
  // process has on it, so two threads must not have the lock file open at once.
  StoreLock(const std::filesystem::path& file, short type)
      : hold_(ProcessMutex()), fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    while (fcntl(fd_, F_SETLKW, &region) != 0) {
      // A signal may interrupt the wait, and then it is taken up again; any other error leaves the
      // lock not held.
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);  // also releases the record lock
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  // A fork waits until no thread holds the store, so the child never starts
  // with the mutex held by a thread it does not have.
  static std::mutex& ProcessMutex() {
    static std::mutex mutex;
    // A static initialiser runs once, so the handlers are registered once; a second set would lock
    // the mutex twice at a fork and hang.
    static const int registered =
        pthread_atfork([] { mutex.lock(); }, [] { mutex.unlock(); }, [] { mutex.unlock(); });
    (void)registered;
    return mutex;
  }
  std::lock_guard<std::mutex> hold_;
  int fd_;
};

void LoadTree(const std::filesystem::path& file, RegistryKey& root) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ParseTree(text.str(), root);
}

bool SaveTree(const std::filesystem::path& file, const RegistryKey& root) {
  std::filesystem::path staging = file;
  // The fixed name is enough because Modify holds the exclusive lock, and staying in the same
  // folder lets the rename work within one file system.
  staging += ".new";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << SerializeTree(root);
    if (!out.flush()) return false;
  }
  // A rename is atomic: readers see the old store or the new, never half of one.
  return rename(staging.c_str(), file.c_str()) == 0;
}

}  // namespace

RegistryStore::RegistryStore() : RegistryStore(SystemFolder("registry")) {}

RegistryStore::RegistryStore(std::filesystem::path folder)
    : folder_(std::move(folder)), storeFile_(folder_ / "store"), lockFile_(folder_ / "lock") {
  std::filesystem::create_directories(folder_);
}

template <typename Action>
auto RegistryStore::Read(Action action) const {
  StoreLock lock(lockFile_, F_RDLCK);
  RegistryKey root;
  LoadTree(storeFile_, root);
  // The tree dies with this call, so an action returns copies and no pointers into it.
  return action(root);
}

template <typename Action>
bool RegistryStore::Modify(Action action) {
  StoreLock lock(lockFile_, F_WRLCK);
  if (!lock.Held()) return false;
  RegistryKey root;
  LoadTree(storeFile_, root);
  // An action that returns false leaves the file as it was, whatever it did to the tree.
  if (!action(root)) return false;
  return SaveTree(storeFile_, root);
}

bool RegistryStore::KeyExists(std::string_view path) const {
  auto components = SplitKeyPath(path);
  return components && !components->empty() &&
         Read([&](RegistryKey& root) { return FindKey(root, *components) != nullptr; });
}

bool RegistryStore::CreateKey(std::string_view path, bool* created) {
  auto components = SplitKeyPath(path);
  if (!components || components->empty()) return false;
  if (created) *created = false;
  // A key that exists costs only the shared lock and no rewrite. Another process may still create
  // it before Modify takes the lock, so CreatePath works on a tree loaded anew.
  if (KeyExists(path)) return true;
  return Modify([&](RegistryKey& root) {
    CreatePath(root, *components, created);
    return true;
  });
}

bool RegistryStore::DeleteKey(std::string_view path) {
  auto components = SplitKeyPath(path);
  if (!components || components->empty()) return false;
  return Modify([&](RegistryKey& root) {
    std::vector<std::string> parentPath(components->begin(), components->end() - 1);
    RegistryKey* parent = FindKey(root, parentPath);
    if (!parent) return false;
    auto& subkeys = parent->subkeys;
    auto found = std::find_if(subkeys.begin(), subkeys.end(),
                              [&](const auto& subkey) { return NamesEqual(subkey->name, components->back()); });
    if (found == subkeys.end()) return false;
    subkeys.erase(found);
    return true;
  });
}

std::optional<RegistryValue> RegistryStore::GetValue(std::string_view path, std::string_view name) const {
  auto components = SplitKeyPath(path);
  if (!components || components->empty()) return std::nullopt;
  return Read([&](RegistryKey& root) -> std::optional<RegistryValue> {
    RegistryKey* key = FindKey(root, *components);
    RegistryValue* value = key ? key->FindValue(name) : nullptr;
    return value ? std::optional(*value) : std::nullopt;
  });
}

bool RegistryStore::SetValue(std::string_view path, std::string_view name, const RegistryValue& value) {
  auto components = SplitKeyPath(path);
  if (!components || components->empty() || value.data.size() > kMaxValueData || name.size() > kMaxNameLength) {
    return false;
  }
  return Modify([&](RegistryKey& root) {
    RegistryKey* key = FindKey(root, *components);
    if (!key) return false;
    // A replaced value keeps its place and the case of its name; a new one goes to the end, which
    // gives ValueNames its creation order.
    if (RegistryValue* existing = key->FindValue(name)) {
      *existing = value;
    } else {
      key->values.emplace_back(std::string(name), value);
    }
    return true;
  });
}

bool RegistryStore::DeleteValue(std::string_view path, std::string_view name) {
  auto components = SplitKeyPath(path);
  if (!components || components->empty()) return false;
  return Modify([&](RegistryKey& root) {
    RegistryKey* key = FindKey(root, *components);
    if (!key) return false;
    auto found = std::find_if(key->values.begin(), key->values.end(),
                              [&](const auto& entry) { return NamesEqual(entry.first, name); });
    if (found == key->values.end()) return false;
    key->values.erase(found);
    return true;
  });
}

template <typename Names>
std::optional<std::vector<std::string>> RegistryStore::ReadNames(std::string_view path, Names names) const {
  auto components = SplitKeyPath(path);
  if (!components || components->empty()) return std::nullopt;
  return Read([&](RegistryKey& root) -> std::optional<std::vector<std::string>> {
    RegistryKey* key = FindKey(root, *components);
    // No list means the key is missing, an empty list that it has no names; RegEnumKeyExW reports
    // them as ERROR_KEY_DELETED and ERROR_NO_MORE_ITEMS.
    return key ? std::optional(names(*key)) : std::nullopt;
  });
}

std::optional<std::vector<std::string>> RegistryStore::SubkeyNames(std::string_view path) const {
  return ReadNames(path, [](const RegistryKey& key) {
    std::vector<std::string> names;
    for (const auto& subkey : key.subkeys) names.push_back(subkey->name);
    return names;
  });
}

std::optional<std::vector<std::string>> RegistryStore::ValueNames(std::string_view path) const {
  return ReadNames(path, [](const RegistryKey& key) {
    std::vector<std::string> names;
    for (const auto& entry : key.values) names.push_back(entry.first);
    return names;
  });
}

std::string RegistryStore::Snapshot(std::string_view path, bool subtree) const {
  auto components = SplitKeyPath(path);
  if (!components || components->empty()) return {};
  return Read([&](RegistryKey& root) {
    RegistryKey* key = FindKey(root, *components);
    return key ? DescribeKey(*key, subtree) : std::string();
  });
}

std::string JoinKeyPath(std::string_view parent, std::string_view child) {
  // Either side may be empty and then adds no backslash, so a null subkey opens the parent's own
  // path.
  if (parent.empty()) return std::string(child);
  if (child.empty()) return std::string(parent);
  return std::string(parent) + "\\" + std::string(child);
}

}  // namespace platform::registry
