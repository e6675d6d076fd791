#pragma once
// The machine's floor for real-time audio, measured beside a run: `cyclictest`
// (rt-tests) wakes one thread every period at the real-time priority our audio
// threads get, and counts the wake-ups that came later than a whole period.
// Where the machine itself wakes a thread that late, audio may be lost through
// no fault of ours; where it never does, none may be.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tessaro_testing {

class ChildProcess;

struct FloorResult {
  bool measured = false;  // cyclictest ran and reported
  std::uint64_t wakeUps = 0;
  std::uint64_t late = 0;  // later than one period
  double maxLatencyUs = 0;
};

class RealTimeFloor {
 public:
  // Starts measuring at once for `seconds`; its report goes to `log`. With
  // `realTime` false the thread runs at ordinary priority, as the threads that
  // deliver interrupts and deferred calls do in our kernel stand-in.
  RealTimeFloor(std::uint32_t periodUs, double seconds, const std::filesystem::path& log, bool realTime = true);
  ~RealTimeFloor();
  RealTimeFloor(const RealTimeFloor&) = delete;
  RealTimeFloor& operator=(const RealTimeFloor&) = delete;

  // Waits for the measurement to end.
  FloorResult Finish();

 private:
  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> cyclictest_;
};

}  // namespace tessaro_testing
