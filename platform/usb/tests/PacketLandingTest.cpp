// A driver that chases input watches a packet's first bytes change from the
// pattern it filled the packet with, and copies the packet at once. Whatever
// holds the model's thread up while it lands a packet, such a driver never
// copies a byte the packet has yet to bring.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/usb/PacketLanding.h"

namespace platform::usb {
namespace {

// The bytes a driver compares, and one packet of 7 frames of 32 channels.
constexpr std::size_t kComparedBytes = 24;
constexpr ULONG kPacketBytes = 672;

long NanosecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

// Holds the interrupted thread up for a few microseconds, as a preemption or
// an interrupt holds the model's thread up.
void HoldUp(int) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (NanosecondsSince(start) < 4000) {
  }
}

// Waits for `done`, looking as fast as it can for a while (the reader must
// look while the model lands a packet) and then letting the other threads
// have the processor: on a machine of few processors they share one.
template <typename Done>
void SpinUntil(Done done) {
  for (;;) {
    for (int look = 0; look < 256; ++look) {
      if (done()) return;
    }
    std::this_thread::yield();
  }
}

class HoldUpSignal {
 public:
  HoldUpSignal() {
    struct sigaction action {};
    action.sa_handler = HoldUp;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &before_);
  }
  ~HoldUpSignal() { sigaction(SIGUSR1, &before_, nullptr); }
  HoldUpSignal(const HoldUpSignal&) = delete;
  HoldUpSignal& operator=(const HoldUpSignal&) = delete;

 private:
  struct sigaction before_ {};
};

TEST(PacketLanding, ADriverThatSeesTheHeadChangeCopiesTheWholePacketHoweverTheModelIsHeldUp) {
  std::vector<std::uint8_t> pattern(kPacketBytes), data(kPacketBytes);
  for (ULONG i = 0; i < kPacketBytes; ++i) {
    pattern[i] = static_cast<std::uint8_t>(~i);
    data[i] = static_cast<std::uint8_t>(pattern[i] ^ 0x5A);  // every byte unlike the pattern's
  }
  std::vector<std::uint8_t> buffer = pattern;
  constexpr int kPackets = 20000;
  std::atomic<int> taken{0};
  std::atomic<bool> landing{true};
  const HoldUpSignal holdUp;

  std::thread model([&] {
    for (int packet = 0; packet < kPackets; ++packet) {
      SpinUntil([&] { return taken.load(std::memory_order_acquire) == packet; });
      LandPacketWhole(buffer.data(), data.data(), kPacketBytes);
    }
    landing = false;
  });
  // Interrupts the model's thread every few microseconds, wherever it is.
  std::thread interrupter([&, target = model.native_handle()] {
    while (landing.load()) {
      pthread_kill(target, SIGUSR1);
      timespec sent{};
      clock_gettime(CLOCK_MONOTONIC, &sent);
      SpinUntil([&] { return NanosecondsSince(sent) >= 10000; });
    }
  });

  int halfCopied = 0;
  std::vector<std::uint8_t> copy(kPacketBytes);
  for (int packet = 0; packet < kPackets; ++packet) {
    SpinUntil([&] {
      std::atomic_thread_fence(std::memory_order_acquire);
      return std::memcmp(buffer.data(), pattern.data(), kComparedBytes) != 0;
    });
    std::memcpy(copy.data(), buffer.data(), kPacketBytes);
    for (ULONG i = 0; i < kPacketBytes; ++i) {
      if (copy[i] == pattern[i]) {
        ++halfCopied;
        break;
      }
    }
    // Wait for the rest of a half-landed packet before filling it again.
    SpinUntil([&] {
      std::atomic_thread_fence(std::memory_order_acquire);
      return std::memcmp(buffer.data(), data.data(), kPacketBytes) == 0;
    });
    std::memcpy(buffer.data(), pattern.data(), kPacketBytes);
    taken.store(packet + 1, std::memory_order_release);
  }
  interrupter.join();
  model.join();
  EXPECT_EQ(halfCopied, 0) << "of " << kPackets << " packets";
}

// Every length lands every byte of the packet and none past it.
TEST(PacketLanding, EveryLengthLandsEveryByte) {
  for (ULONG length : {0u, 1u, 24u, 31u, 32u, 33u, 672u}) {
    std::vector<std::uint8_t> packet(length), destination(length + 1, 0xEE);
    for (ULONG i = 0; i < length; ++i) packet[i] = static_cast<std::uint8_t>(i * 7 + 1);
    LandPacketWhole(destination.data(), packet.data(), length);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), destination.begin())) << length;
    EXPECT_EQ(destination[length], 0xEE) << length;
  }
}

}  // namespace
}  // namespace platform::usb
