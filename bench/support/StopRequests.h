#pragma once
// SIGINT and SIGTERM taken as a request to stop: a benchmark that sets things
// up outside itself (network namespaces, daemons) ends its round and returns
// from main, so its destructors take them down again. A second signal ends
// the program at once.

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace bench_support {

inline volatile std::sig_atomic_t gStopRequested = 0;

class StopRequests {
 public:
  StopRequests() {
    struct sigaction action {};
    action.sa_handler = [](int signal) {
      if (gStopRequested) _exit(128 + signal);
      gStopRequested = 1;
    };
    // Waits in progress go on; the benchmark looks between its rounds.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }

  bool Requested() const { return gStopRequested != 0; }
};

}  // namespace bench_support
