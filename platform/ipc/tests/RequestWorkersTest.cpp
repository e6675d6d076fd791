// A worker that lingers for its connection's next request holds its thread:
// it must not while a request of its own process waits for that thread.

#include "platform/ipc/RequestWorkers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "platform/base/FileDescriptor.h"

namespace platform::ipc {
namespace {

constexpr pid_t kProgram = 4242;
// Long enough that a worker lingering on a readable socket plainly did.
constexpr int kPatienceMilliseconds = 60'000;

TEST(RequestWorkers, AWorkerLingersOnAReadySocketUnlessItsOwnProcessHasARequestWaiting) {
  struct Case {
    const char* what;
    bool ownRequestWaits;
    bool lingers;
  };
  for (const Case& c : {Case{"nothing of its process waits", false, true},
                        Case{"a request of its process waits for its one thread", true, false}}) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const FileDescriptor readEnd(ends[0]);
    const FileDescriptor writeEnd(ends[1]);
    ASSERT_EQ(write(writeEnd.Get(), "r", 1), 1);  // the connection's next request is there already
    // One thread at a time for a process: a second request of it waits for the first's.
    RequestWorkers workers(4, 1);
    std::promise<bool> lingered;
    std::promise<void> waitingRequestRan;
    workers.Submit(kProgram, [&] {
      if (c.ownRequestWaits) workers.Submit(kProgram, [&] { waitingRequestRan.set_value(); });
      lingered.set_value(workers.Linger(kProgram, readEnd.Get(), kPatienceMilliseconds));
    });
    EXPECT_EQ(lingered.get_future().get(), c.lingers);
    if (c.ownRequestWaits) waitingRequestRan.get_future().wait();
    workers.Stop();
  }
}

}  // namespace
}  // namespace platform::ipc
