#pragma once
// The MIDI side of a simulated interface, shared by its bus front ends: what
// the host sends out is captured with its time and, in loopback, comes back
// in; or the generator feeds the input. The interface's own processor (a
// thread here; for a looped-back packet the host's writing thread) hands
// input to the front end, which takes as much as its bus can carry now; the rest waits, in order, and a full input
// buffer drops the newest packets. A slow interface takes what the host sends one packet at a time at its own pace:
// what it holds meanwhile waits in its output buffer, and the bus front end learns when the last of it was taken.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hardware/midi/MidiGenerator.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace hardware::midi {

struct CapturedPacket {
  std::chrono::steady_clock::time_point time;
  uint32_t packet;
};

class InterfaceMidi {
 public:
  // Offers input packets to the host, in order; returns how many the bus took now.
  using HostInput = std::function<size_t(const uint32_t* packets, size_t count)>;
  // The interface took the last of the output it held; called without its lock.
  using OutputTaken = std::function<void()>;
  enum class Mode { kLoopback, kGenerate, kOff };

  static constexpr size_t kInputBufferPackets = 4096;
  static constexpr size_t kCapturePackets = 4096;  // the newest are kept
  // One whole bulk transfer; on PCI Express well beyond the host's 20 ms of backlog.
  static constexpr size_t kOutputBufferPackets = 128;
  static constexpr int kSlowestPaceMs = 1000;

  explicit InterfaceMidi(HostInput toHost, OutputTaken taken = {});
  ~InterfaceMidi();
  InterfaceMidi(const InterfaceMidi&) = delete;
  InterfaceMidi& operator=(const InterfaceMidi&) = delete;

  // Packets the host wrote to the interface's MIDI out: true when taken now,
  // false when held until the interface calls `taken`. What does not fit the
  // output buffer is dropped and counted.
  bool FromHost(const uint32_t* packets, size_t count);
  bool FromHost(uint32_t packet) { return FromHost(&packet, 1); }
  // "loopback", "off", "generate ..." (see ParseGeneratorSettings) or "slow
  // MS"; false with the reason in `error`, nothing changed.
  bool Apply(const std::string& line, std::string* error);
  void SetMode(Mode mode, const GeneratorSettings& settings = {});
  // The interface takes one packet of output every `pace`; zero: all at once.
  void SetOutputPace(std::chrono::milliseconds pace);

  // The packets the host sent out, oldest first.
  std::vector<CapturedPacket> Captured();
  // Input packets dropped because the input buffer was full.
  uint64_t Dropped();
  // Output packets dropped because the output buffer was full.
  uint64_t OutputDropped();
  // How often a caller asked the interface's thread to wake and look again.
  uint64_t WakeRequests();

 private:
  struct HeldPacket {
    uint32_t packet;
    bool lastOfWrite;  // its taking ends what the host wrote at once
  };
  using Clock = std::chrono::steady_clock;

  void Run();
  bool InputDueLocked(Clock::time_point now) const;
  // Offers the oldest waiting input to the bus; after a refusal the next offer waits a while.
  void OfferInput(std::unique_lock<platform::PriorityInheritingMutex>& lock);
  void QueueLocked(const uint32_t* packets, size_t count);
  void TakeLocked(uint32_t packet, Clock::time_point now);
  void WakeThreadLocked();
  // Takes the held output that is due, up to the end of a write; whether it
  // took that end. `wake` becomes the time the next is due if that is earlier.
  bool TakeDueOutputLocked(Clock::time_point now, std::optional<Clock::time_point>* wake);

  const HostInput toHost_;
  const OutputTaken taken_;
  // Taken by the host's writing thread, which may run at a real-time level.
  platform::PriorityInheritingMutex lock_;
  std::condition_variable_any changed_;
  bool stop_ = false;
  Mode mode_ = Mode::kLoopback;
  uint64_t modeChanges_ = 0;
  std::optional<MidiGenerator> generator_;
  std::deque<uint32_t> input_;
  bool offering_ = false;  // an offer is on its way to the bus
  // What is on its way: at most what one bus transfer carries.
  std::array<uint32_t, 128> offer_{};
  Clock::time_point nextOffer_{};
  uint64_t dropped_ = 0;
  std::deque<CapturedPacket> captured_;
  Clock::duration outputPace_{};
  Clock::time_point nextTake_{};
  std::deque<HeldPacket> output_;
  uint64_t outputDropped_ = 0;
  uint64_t wakeRequests_ = 0;
  std::thread thread_;  // last: starts once everything it uses is in place
};

}  // namespace hardware::midi
