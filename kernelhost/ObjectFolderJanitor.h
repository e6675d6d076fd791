#pragma once
// Removes the objects folders (<root>/objects/<pid>/) that ended processes
// leave behind: a process killed before it could remove its own would leave
// megabytes of shared memory, and a later process with the same pid would
// inherit them. At start it removes the folders of processes that are gone;
// then it follows every process that connects as a client and removes its
// folder once the process has ended.

#include <sys/types.h>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/FileDescriptor.h"

namespace kernelhost {

class ObjectFolderJanitor {
 public:
  ObjectFolderJanitor();
  ~ObjectFolderJanitor();
  ObjectFolderJanitor(const ObjectFolderJanitor&) = delete;
  ObjectFolderJanitor& operator=(const ObjectFolderJanitor&) = delete;

  // A client process connected; its folder goes when it ends.
  void Follow(pid_t pid);

 private:
  void Run();
  void RemoveFolderOf(pid_t pid);

  platform::FileDescriptor wakeRead_;
  platform::FileDescriptor wakeWrite_;
  std::mutex lock_;
  std::map<pid_t, platform::FileDescriptor> followed_;  // process descriptors, readable once it ended
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kernelhost
