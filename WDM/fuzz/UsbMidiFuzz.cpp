// Any bytes from an interface's MIDI pipe, and any bytes a program writes to
// its MIDI output: decoding reads whole packets only, queues at most three
// bytes a packet and exactly what it says it queued; encoding always moves on
// and makes only cable-0 packets whose code index carries what it holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "WDM/MidiByteQueue.h"
#include "WDM/UsbMidiPackets.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::kernel::testing::TestKernel kernel;
  // Exactly the input's size, so a read past the last packet is caught.
  const std::vector<UCHAR> bytes(data, data + size);

  MidiByteQueue queue(64);
  Require(queue.IsValid());
  ULONG dropped = 0;
  const int queued = UsbMidiDecode(bytes.data(), bytes.size(), queue, &dropped);
  Require(queued >= 0 && static_cast<size_t>(queued) <= 3 * (size / 4));
  Require(dropped <= size / 4);
  std::vector<UCHAR> held(queue.Capacity());
  Require(queue.Peek(held.data(), queue.Capacity()) == static_cast<ULONG>(queued));

  UsbMidiEncoder encoder;
  const UCHAR* at = bytes.data();
  int left = static_cast<int>(size);
  // Each byte is taken at most twice (once more from the idle state), and a
  // call that takes none has a packet ready.
  for (size_t calls = 0; left > 0; ++calls) {
    Require(calls <= 2 * size + 1);
    bool ready = false;
    UsbMidiPacket packet{};
    const int used = encoder.Encode(at, left, &ready, &packet);
    Require(used >= 0 && used <= left);
    Require(used > 0 || ready);
    if (ready) {
      Require((packet[0] >> 4) == 0);
      Require(UsbMidiBytesForCin(packet[0]) <= 3);
    }
    at += used;
    left -= used;
  }
  return 0;
}
