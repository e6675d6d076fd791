// The MIDI round trip from a program's write to "TessaroMidiOut" to the same
// note arriving at a reader of "TessaroMidiIn", through the driver in the
// kernel host and each bus's interface looping its MIDI out back into its
// MIDI in, beside two floors: that loopback of the interface's MIDI side
// called directly, and a plain Unix-socket ping-pong with a child process of
// the same sizes at the same priority (the trip's two crossings between
// program and kernel host, with nothing else). Blocks of each road alternate;
// p50 and p99 in microseconds, and each bus's figure as a multiple of each
// floor's.
// "--shielded[=N]" keeps the run, the kernel host it starts included, to the
// last N processors at the lowest real-time priority.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchCommandLine.h"
#include "bench/support/BuildTree.h"
#include "bench/support/RoundTripFigures.h"
#include "bench/support/ShieldedRun.h"
#include "bench/support/SocketPingPong.h"
#include "bench/support/StopSignals.h"
#include "hardware/midi/InterfaceMidi.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/portcls/MidiClient.h"
#include "testing/KernelHostProcess.h"

namespace {

namespace endpoint = platform::portcls::endpoint;

constexpr int kRounds = 10;
constexpr int kTripsPerBlock = 100;
constexpr auto kPatience = std::chrono::seconds(5);
constexpr auto kCablePacketTime = std::chrono::microseconds(1000);

// One bus's road: a writer on the interface's MIDI out, a reader on its MIDI in.
class DriverRoad {
 public:
  DriverRoad(const char* name, std::uint32_t slot) : name_(name) {
    ready_ = NT_SUCCESS(endpoint::MidiConnection::Open("TessaroMidiIn", slot, &in_)) &&
             NT_SUCCESS(endpoint::MidiConnection::Open("TessaroMidiOut", slot, &out_));
  }
  bool Ready() const { return ready_; }
  const char* Name() const { return name_; }

  // One note out and back; false when it did not come back.
  bool Trip(std::uint8_t note) {
    if (!NT_SUCCESS(out_->Write({0x90, note, 0x40}))) return false;
    std::vector<std::uint8_t> seen;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      endpoint::MidiBytes received;
      if (!NT_SUCCESS(in_->Receive(std::chrono::milliseconds(500), &received))) continue;
      seen.insert(seen.end(), received.bytes.begin(), received.bytes.end());
      // Running status may leave out the repeated 0x90.
      if (seen.size() >= 2 && seen[seen.size() - 2] == note && seen.back() == 0x40) return true;
    }
    return false;
  }

 private:
  const char* name_;
  std::unique_ptr<endpoint::MidiConnection> in_, out_;
  bool ready_ = false;
};

// The interface's MIDI side alone: a packet in from the host, back out to it.
class DirectLoopback {
 public:
  DirectLoopback()
      : midi_([this](const std::uint32_t*, std::size_t count) {
          std::lock_guard guard(lock_);
          arrived_ += count;
          changed_.notify_all();
          return count;
        }) {}

  bool Trip(std::uint8_t note) {
    std::unique_lock lock(lock_);
    const std::size_t before = arrived_;
    lock.unlock();
    midi_.FromHost(0x09u | 0x90u << 8 | std::uint32_t(note) << 16 | 0x40u << 24);
    lock.lock();
    return changed_.wait_for(lock, kPatience, [&] { return arrived_ > before; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  hardware::midi::InterfaceMidi midi_;
};

// A write request of one note there, the write's reply and the note's chunk back.
class SocketFloor {
 public:
  SocketFloor()
      : pingPong_(sizeof(endpoint::RequestHeader) + kNoteBytes,
                  2 * sizeof(endpoint::ReplyHeader) + sizeof(endpoint::MidiChunk) + kNoteBytes) {}
  bool Trip(std::uint8_t) { return pingPong_.RoundTrip(); }

 private:
  static constexpr std::size_t kNoteBytes = 3;
  bench_support::SocketPingPong pingPong_;
};

void RaiseToMidiLevel() {
  sched_param parameter{};
  parameter.sched_priority = sched_get_priority_min(SCHED_FIFO) + endpoint::kMidiRealTimeLevel;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) != 0) {
    std::printf("program and floor keep their priority (no right to real-time scheduling)\n");
    return;
  }
  std::printf("program, kernel host's MIDI connections and floor at real-time priority %d\n",
              parameter.sched_priority);
}

std::filesystem::path BuildDir() { return bench_support::BenchBuildTree(); }

// Trips start no closer than a MIDI cable carries notes (a 4-byte packet a
// millisecond, as the driver paces its output): faster, the figures would
// measure the wait for the cable rather than the way through the driver.
template <typename Road>
bool Block(std::vector<double>& figures, Road& road) {
  using Clock = std::chrono::steady_clock;
  static std::uint8_t note = 0;
  auto nextStart = Clock::now();
  for (int trip = 0; trip < kTripsPerBlock; ++trip) {
    std::this_thread::sleep_until(nextStart);
    note = std::uint8_t((note + 1) % 128);
    const auto start = Clock::now();
    const bool back = road.Trip(note);
    figures.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    if (!back) return false;
    nextStart = start + kCablePacketTime;
  }
  return true;
}

void Print(const char* name, const bench_support::Figures& figures, const bench_support::Figures& direct,
           const bench_support::Figures& socket) {
  std::printf("%-16s p50 %8.1f us  p99 %8.1f us   model p50 %6.1fx p99 %6.1fx   socket p50 %6.1fx p99 %6.1fx\n", name,
              figures.p50 / 1000, figures.p99 / 1000, figures.p50 / direct.p50, figures.p99 / direct.p99,
              figures.p50 / socket.p50, figures.p99 / socket.p99);
}

}  // namespace

constexpr const char* kUsage =
    "usage: midi_round_trip_bench [--shielded[=N]]\n"
    "  MIDI round trips through the driver on USB and PCI Express beside a socket pair\n"
    "  and a direct loopback; --shielded keeps other load off N processors (2)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--shielded", false}})) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  if (bench_support::ShieldIfRequested(argc, argv) != 1) {
    std::fprintf(stderr, "usage: midi_round_trip_bench [--shielded[=N]]\n");
    return 2;
  }
  platform::ScopedTestRoot root;
  stop.RemoveOnStop(root.Path());
  tessaro_testing::KernelHostProcess kernel(BuildDir() / "kernelhost/kernelhost", root.Path(), {"usb", "pcie"});
  if (!kernel.IsReady()) {
    std::fprintf(stderr, "midi_round_trip_bench: the kernel host did not start\n");
    return 1;
  }
  DriverRoad usb("USB", 1), pcie("PCI Express", 2);
  if (!usb.Ready() || !pcie.Ready()) {
    std::fprintf(stderr, "midi_round_trip_bench: MIDI ports not found\n");
    return 1;
  }
  // The program writes and reads at the level the system's MIDI service
  // does, as the kernel host serves its MIDI pins; the floor's two processes
  // likewise (the child is forked after, and last destroyed first).
  RaiseToMidiLevel();
  SocketFloor socket;
  DirectLoopback direct;
  std::vector<double> usbTimes, pcieTimes, directTimes, socketTimes;
  for (int round = 0; round < kRounds; ++round) {
    if (!Block(usbTimes, usb) || !Block(pcieTimes, pcie) || !Block(directTimes, direct) ||
        !Block(socketTimes, socket)) {
      std::fprintf(stderr, "midi_round_trip_bench: a note did not come back\n");
      return 1;
    }
  }
  const auto directFigures = bench_support::Summarise(directTimes);
  const auto socketFigures = bench_support::Summarise(socketTimes);
  std::printf(
      "MIDI note out and back, %d trips each, %d alternating blocks; ratios to the device model alone and to a "
      "socket ping-pong between two processes\n",
      kRounds * kTripsPerBlock, kRounds);
  Print(usb.Name(), bench_support::Summarise(usbTimes), directFigures, socketFigures);
  Print(pcie.Name(), bench_support::Summarise(pcieTimes), directFigures, socketFigures);
  Print("device model", directFigures, directFigures, socketFigures);
  Print("socket", socketFigures, directFigures, socketFigures);
  return 0;
}
