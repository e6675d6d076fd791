#pragma once
// The MIDI side of a simulated interface, shared by its bus front ends: what
// the host sends out is captured with its time and, in loopback, comes back
// in; or the generator feeds the input. The interface's own processor (a
// thread here) hands input to the front end, which takes as much as its bus
// can carry now; the rest waits, in order, and a full input buffer drops the
// newest packets.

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

namespace hardware::midi {

struct CapturedPacket {
  std::chrono::steady_clock::time_point time;
  uint32_t packet;
};

class InterfaceMidi {
 public:
  // Offers input packets to the host, in order; returns how many the bus took now.
  using HostInput = std::function<size_t(const uint32_t* packets, size_t count)>;
  enum class Mode { kLoopback, kGenerate, kOff };

  static constexpr size_t kInputBufferPackets = 4096;
  static constexpr size_t kCapturePackets = 4096;  // the newest are kept

  explicit InterfaceMidi(HostInput toHost);
  ~InterfaceMidi();
  InterfaceMidi(const InterfaceMidi&) = delete;
  InterfaceMidi& operator=(const InterfaceMidi&) = delete;

  // One packet the host wrote to the interface's MIDI out.
  void FromHost(uint32_t packet);
  // "loopback", "off" or "generate ..." (see ParseGeneratorSettings); false
  // with the reason in `error`, nothing changed.
  bool Apply(const std::string& line, std::string* error);
  void SetMode(Mode mode, const GeneratorSettings& settings = {});

  // The packets the host sent out, oldest first.
  std::vector<CapturedPacket> Captured();
  // Input packets dropped because the input buffer was full.
  uint64_t Dropped();

 private:
  void Run();
  void QueueLocked(const uint32_t* packets, size_t count);

  const HostInput toHost_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;
  Mode mode_ = Mode::kLoopback;
  uint64_t modeChanges_ = 0;
  std::optional<MidiGenerator> generator_;
  std::deque<uint32_t> input_;
  uint64_t dropped_ = 0;
  std::deque<CapturedPacket> captured_;
  std::thread thread_;  // last: starts once everything it uses is in place
};

}  // namespace hardware::midi
