#pragma once

#include <mutex>
#include <set>
#include <string>

// The identifiers of the interfaces connected to this computer whose device
// client is open. One per process: the application writes it on its loop and
// request threads read it.
class ConnectedUids {
 public:
  static ConnectedUids& Instance();

  void Add(const std::string& uid);
  void Remove(const std::string& uid);
  bool Contains(const std::string& uid);
  std::set<std::string> Snapshot();
  // Forgets every identifier (for an application that starts again in the same process).
  void Clear();

 private:
  std::mutex mutex_;
  std::set<std::string> uids_;
};
