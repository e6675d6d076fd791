/*
 * Drives InterfaceMidi from both ends: the tests write packets with FromHost as a host would,
 * switch modes with lines given to Apply, and receive what comes back in a callback that returns
 * how many packets it took. Most tests pass that callback on to SlowHost, which takes packets in
 * portions and lets the test wait for them. What the callbacks capture is declared before the
 * InterfaceMidi, so it is destroyed after it.
 */
#include "hardware/midi/InterfaceMidi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "hardware/midi/UsbMidiWire.h"

namespace hardware::midi {
namespace {

using namespace std::chrono_literals;

// A bus that takes at most `perOffer` packets each time and refuses every
// other offer, as a busy host would.
class SlowHost {
 public:
  explicit SlowHost(size_t perOffer) : perOffer_(perOffer) {}

  // Takes from the front and returns how many; the caller has to offer the rest again. With
  // perOffer 3 and five packets waiting, the calls return 0, 3, 0 and 2.
  size_t Take(const uint32_t* packets, size_t count) {
    std::lock_guard guard(lock_);
    // The flag flips before it is tested, so the very first offer is refused and the second one
    // taken.
    if (refuseNext_ = !refuseNext_; refuseNext_) return 0;
    const size_t taken = std::min(count, perOffer_);
    received_.insert(received_.end(), packets, packets + taken);
    arrived_.notify_all();
    return taken;
  }

  // Waits for `count` packets; what arrived by then.
  std::vector<uint32_t> WaitFor(size_t count) {
    std::unique_lock lock(lock_);
    // After 20 s the wait gives up, so a lost packet shows as a failed comparison in the test and
    // not as a hang.
    arrived_.wait_for(lock, 20s, [&] { return received_.size() >= count; });
    // The copy is made under the lock, as the interface may still be adding packets.
    return received_;
  }

  // Waits for `packet`; what arrived by then.
  std::vector<uint32_t> WaitForPacket(uint32_t packet) {
    std::unique_lock lock(lock_);
    // Searches the whole list, so a packet that arrived before this call is found too.
    arrived_.wait_for(lock, 20s,
                      [&] { return std::find(received_.begin(), received_.end(), packet) != received_.end(); });
    return received_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  const size_t perOffer_;
  bool refuseNext_ = false;
  std::vector<uint32_t> received_;
};

// With portions of three and every other offer refused, the interface has to keep what was not
// taken and offer it again, with nothing lost, repeated or reordered.
TEST(InterfaceMidiTest, LoopbackReturnsEverythingInOrderThroughABusyBus) {
  SlowHost host(3);
  InterfaceMidi midi([&](const uint32_t* packets, size_t count) { return host.Take(packets, count); });
  std::vector<uint32_t> sent;
  for (uint32_t i = 0; i < 500; ++i) {
    // The remainder keeps the note within MIDI's 7 bits. Notes repeat after 128 packets, so the
    // lists are compared position by position.
    sent.push_back(Packet(kNoteOn, 0x90, uint8_t(i % 128), 100));
    midi.FromHost(sent.back());
  }
  EXPECT_EQ(host.WaitFor(sent.size()), sent);
  auto captured = midi.Captured();
  ASSERT_EQ(captured.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(captured[i].packet, sent[i]);
  // Neighbours may carry the same time, so only going backwards is an error.
  for (size_t i = 1; i < captured.size(); ++i) EXPECT_LE(captured[i - 1].time, captured[i].time);
  EXPECT_EQ(midi.Dropped(), 0u);
}

TEST(InterfaceMidiTest, GeneratorFeedsTheInputAndOffCapturesOnly) {
  SlowHost host(128);
  InterfaceMidi midi([&](const uint32_t* packets, size_t count) { return host.Take(packets, count); });
  std::string error;
  ASSERT_TRUE(midi.Apply("generate clock 1000 sysex 50 40", &error)) << error;
  // The clock gives 1000 * 24 / 60 = 400 packets a second, and 50 messages of 40 bytes give 14
  // packets each, 700 a second. So 200 packets take about a fifth of a second and hold both kinds.
  auto received = host.WaitFor(200);
  size_t clocks = 0, sysexStarts = 0;
  for (uint32_t packet : received) {
    clocks += packet == Packet(kSingleByte, 0xF8);
    // The first MIDI byte lies in bits 8 to 15. F0 stands there only in a message's first packet,
    // since the bytes inside a message stay below 0x80.
    sysexStarts += (packet & 0xFF00) == 0xF000;
  }
  EXPECT_GT(clocks, 0u);
  EXPECT_GT(sysexStarts, 0u);

  ASSERT_TRUE(midi.Apply("off", &error)) << error;
  const uint32_t whileOff = Packet(kNoteOn, 0x90, 60, 1), inLoopback = Packet(kNoteOn, 0x90, 61, 1);
  midi.FromHost(whileOff);
  ASSERT_TRUE(midi.Apply("loopback", &error)) << error;
  midi.FromHost(inLoopback);
  // whileOff was written first, so it would have come back ahead of inLoopback; waiting for the
  // later packet is enough to rule it out.
  auto after = host.WaitForPacket(inLoopback);
  EXPECT_EQ(after.back(), inLoopback);
  EXPECT_EQ(std::count(after.begin(), after.end(), whileOff), 0) << "off sends nothing back";
  // Both writes from the host are captured, the one made while off included; the generator's
  // packets are not.
  EXPECT_EQ(midi.Captured().size(), 2u);
}

TEST(InterfaceMidiTest, AFullInputBufferDropsTheNewestAndCountsThem) {
  // The host takes nothing: the input buffer overflows.
  InterfaceMidi midi([&](const uint32_t*, size_t) { return size_t{0}; });
  const size_t extra = 200;
  // Code 9 stays in the low nibble and the counter fills the bytes above it, so the packets
  // differ. As nothing drains the buffer, the last 200 find no room.
  for (size_t i = 0; i < InterfaceMidi::kInputBufferPackets + extra; ++i) midi.FromHost(uint32_t(i << 8 | 9));
  EXPECT_EQ(midi.Dropped(), extra);
}

TEST(InterfaceMidiTest, ALoopedBackPacketReachesTheHostOnTheWritersThreadAndLeavesTheInterfacesThreadAsleep) {
  std::mutex lock;
  std::vector<std::thread::id> threads;
  InterfaceMidi midi([&](const uint32_t*, size_t count) {
    std::lock_guard guard(lock);
    threads.push_back(std::this_thread::get_id());
    return count;
  });
  // Requests made while starting up do not count, only those the writes add.
  const uint64_t wakesBefore = midi.WakeRequests();
  constexpr size_t kWrites = 50;
  for (size_t i = 0; i < kWrites; ++i) midi.FromHost(Packet(kNoteOn, 0x90, uint8_t(i), 1));
  EXPECT_EQ(midi.WakeRequests() - wakesBefore, 0u) << "the interface's thread woke for looped-back packets";
  // The callback takes this mutex as well, whichever thread it runs on. The list must hold exactly
  // 50 entries, one call for each write, all with the id of the test's own thread.
  std::lock_guard guard(lock);
  EXPECT_EQ(threads, std::vector<std::thread::id>(kWrites, std::this_thread::get_id()))
      << "back before each write returned";
}

// At 2 ms a packet the twelve packets need time: number 11 may not be captured earlier than 22 ms
// after the start.
TEST(InterfaceMidiTest, ASlowInterfaceTakesOnePacketAPaceInOrderAndTellsWhenAWriteIsTaken) {
  SlowHost host(128);
  // Atomic, because the callback counts on the interface's thread while the test reads.
  std::atomic<int> writesTaken{0};
  InterfaceMidi midi([&](const uint32_t* packets, size_t count) { return host.Take(packets, count); },
                     [&] { ++writesTaken; });
  std::string error;
  ASSERT_TRUE(midi.Apply("slow 2", &error)) << error;
  std::vector<uint32_t> sent;
  constexpr int kWrites = 3;
  // Read before the first write, so the earliest allowed times counted from it hold for every
  // packet.
  const auto start = std::chrono::steady_clock::now();
  for (int write = 0; write < kWrites; ++write) {
    std::vector<uint32_t> packets;
    // Gives notes 0 to 11, each once, so a repeated or swapped packet shows in the comparison.
    for (uint8_t note = 0; note < 4; ++note) packets.push_back(Packet(kNoteOn, 0x90, uint8_t(write * 4 + note), 1));
    EXPECT_FALSE(midi.FromHost(packets.data(), packets.size())) << "held until taken";
    sent.insert(sent.end(), packets.begin(), packets.end());
  }
  EXPECT_EQ(host.WaitFor(sent.size()), sent) << "loopback returns each packet once, in order";
  // A write is reported taken before its last packet comes back.
  EXPECT_EQ(writesTaken, kWrites);
  auto captured = midi.Captured();
  ASSERT_EQ(captured.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(captured[i].packet, sent[i]);
    // A late interface catches up, but never runs ahead of its pace.
    EXPECT_GE(captured[i].time - start, i * 2ms) << i;
  }

  // Back at full speed the interface takes writes at once and calls nothing.
  ASSERT_TRUE(midi.Apply("slow 0", &error)) << error;
  const uint32_t quick = Packet(kNoteOn, 0x90, 99, 1);
  // True means taken at once, with no call to follow, which is why the count stays at three below.
  EXPECT_TRUE(midi.FromHost(&quick, 1));
  EXPECT_EQ(host.WaitForPacket(quick).back(), quick);
  EXPECT_EQ(writesTaken, kWrites);
  EXPECT_EQ(midi.OutputDropped(), 0u);
}

// The interface's thread is held while it tells the first write taken; two
// more writes are held meanwhile and the pace is lifted, so the ends of both
// are due at once when it goes on, as when a late interface catches up: it
// tells each write taken on its own.
TEST(InterfaceMidiTest, AnInterfaceFindingTheEndsOfTwoWritesDueAtOnceTellsEachTaken) {
  SlowHost host(128);
  constexpr int kWrites = 3;
  std::atomic<int> writesTaken{0};
  std::promise<void> telling, goOn;
  std::shared_future<void> mayGoOn = goOn.get_future().share();
  InterfaceMidi midi([&](const uint32_t* packets, size_t count) { return host.Take(packets, count); },
                     [&] {
                       // Only the first call sees 0 and goes on to block. Later calls must return
                       // here, as setting the promise a second time would throw.
                       if (writesTaken++ > 0) return;
                       telling.set_value();
                       mayGoOn.wait();
                     });
  std::string error;
  ASSERT_TRUE(midi.Apply("slow 1", &error)) << error;
  std::vector<uint32_t> sent;
  for (int write = 0; write < kWrites; ++write) {
    sent.push_back(Packet(kNoteOn, 0x90, uint8_t(write), 1));
    EXPECT_FALSE(midi.FromHost(&sent.back(), 1)) << "held until taken";
    // Makes sure the interface's thread is inside the first callback before the other two writes
    // are made.
    if (write == 0) telling.get_future().wait();
  }
  // Apply has to return while the interface's thread is still blocked in the callback, or the test
  // would hang here.
  ASSERT_TRUE(midi.Apply("slow 0", &error)) << error;
  goOn.set_value();
  EXPECT_EQ(host.WaitFor(sent.size()), sent);
  EXPECT_EQ(writesTaken, kWrites);
}

// At 1000 ms a packet the buffer does not drain while the write is stored, so 10 packets find no
// room. The rest is kept, so the write counts as held and FromHost returns false.
TEST(InterfaceMidiTest, AFullOutputBufferDropsWhatDoesNotFitAndCountsIt) {
  SlowHost host(128);
  InterfaceMidi midi([&](const uint32_t* packets, size_t count) { return host.Take(packets, count); });
  std::string error;
  ASSERT_TRUE(midi.Apply("slow 1000", &error)) << error;
  std::vector<uint32_t> packets(InterfaceMidi::kOutputBufferPackets + 10, Packet(kNoteOn, 0x90, 1, 1));
  EXPECT_FALSE(midi.FromHost(packets.data(), packets.size()));
  EXPECT_EQ(midi.OutputDropped(), 10u);
}

TEST(InterfaceMidiTest, BadLinesChangeNothing) {
  SlowHost host(128);
  InterfaceMidi midi([&](const uint32_t* packets, size_t count) { return host.Take(packets, count); });
  for (const char* line : {"", "loop", "loopback now", "generate", "generate notes 0", "off 1", "slow", "slow -1",
                           "slow 1001", "slow 2 ms", "slow fast"}) {
    // A fresh string for each line, so a reason left by an earlier line cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(midi.Apply(line, &error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
  // No mode was ever applied with success, so the packet comes back only if the interface starts
  // in loopback and the refused lines left it there.
  midi.FromHost(Packet(kNoteOn, 0x90, 62, 1));
  EXPECT_EQ(host.WaitFor(1), std::vector<uint32_t>{Packet(kNoteOn, 0x90, 62, 1)}) << "still in loopback";
}

}  // namespace
}  // namespace hardware::midi
