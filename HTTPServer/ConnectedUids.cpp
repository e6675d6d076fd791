/*
 * Keeps one process-wide set of identifiers, with the mutex taken separately for each operation,
 * so two calls in a row are not atomic together.
 */
#include "HTTPServer/ConnectedUids.h"

ConnectedUids& ConnectedUids::Instance() {
  static ConnectedUids instance;
  return instance;
}

void ConnectedUids::Add(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  uids_.insert(uid);
}

void ConnectedUids::Remove(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  uids_.erase(uid);
}

bool ConnectedUids::Contains(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  return uids_.count(uid) != 0;
}

std::set<std::string> ConnectedUids::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock; callers iterate it freely.
  return uids_;
}

void ConnectedUids::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  uids_.clear();
}
