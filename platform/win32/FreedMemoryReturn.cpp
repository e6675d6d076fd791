#include "platform/win32/FreedMemoryReturn.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace {

// Blocks from this size on are mapped for themselves and given back to the
// system once freed. The allocator's default moves this threshold up to the
// largest block freed so far (up to 32 MiB): after a firmware image of tens of
// MiB, blocks of its size came from the heap and stayed resident once freed,
// so a program kept the memory of its largest block for good. Fixed at the
// default's own starting size it leaves every smaller block as it was. (The
// sanitizer build's allocator takes no such setting and gives large blocks back
// by itself.)
constexpr int kMappedBlockBytes = 128 * 1024;

// Returns smaller than this go untold: a log would name one every interval
// while the program is busy.
constexpr long kToldReturnKilobytes = 1024;

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

FreedMemoryReturn::FreedMemoryReturn(std::chrono::milliseconds interval, Returned returned)
    : interval_(interval), returned_(std::move(returned)) {
  mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
  // Signals are the program's to take (a stop request is one): the thread
  // starts with all of them blocked, and this one goes on as it was.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  returner_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

FreedMemoryReturn::~FreedMemoryReturn() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  returner_.join();
}

void FreedMemoryReturn::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, interval_, [this] { return stopping_; })) {
    const long before = ResidentKilobytes();
    // Also gives back whole free pages in the middle of every heap, not only
    // at their tops.
    malloc_trim(0);
    const long returned = before - ResidentKilobytes();
    if (returned >= kToldReturnKilobytes && returned_) {
      returned_(returned);
    }
  }
}
