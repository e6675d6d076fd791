#pragma once
// The PCI Express front end of a simulated interface: register windows with
// the command doorbell, the host's command buffer read by DMA, replies and
// unsolicited messages written into the host's 8-slot response ring, audio
// positions and MIDI input written into their rings, an interrupt after each,
// and configuration space. Tests can delay, drop or garble replies and pull
// the device at any moment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "hardware/midi/InterfaceMidi.h"
#include "hardware/pcie/DescriptorTableWalker.h"
#include "hardware/protocol/DeviceCore.h"
#include "platform/base/PriorityInheritingMutex.h"
#include "platform/pci/PciBus.h"

namespace hardware::pcie {

inline constexpr uint16_t kVendorId = 0x2B2B;
inline constexpr uint16_t kMidiDeviceId = 9;
inline constexpr uint32_t kResponseSlots = 8;
inline constexpr uint32_t kSlotBytes = 4096;
inline constexpr uint32_t kMidiEntries = 8;
inline constexpr uint32_t kMidiEntryEmpty = 0xFFFFFFFF;
inline constexpr uint32_t kWindow0Bytes = 0x1000;
inline constexpr uint32_t kWindow1Bytes = 0x100;

// The register map as the interface decodes it; kept apart from the driver's
// copy on purpose, so a misreading on either side shows end to end.
namespace reg {
inline constexpr uint32_t kDoorbell = 0x000;
inline constexpr uint32_t kSlotCount = 0x400;
inline constexpr uint32_t kCommandBuffer = 0x404;
inline constexpr uint32_t kPositionRing = 0x408;
inline constexpr uint32_t kResponseSlot0 = 0x40C;
inline constexpr uint32_t kMidiRing = 0x42C;
inline constexpr uint32_t kMidiEntryCount = 0x430;
}  // namespace reg

// One entry of the host's audio position ring as the interface writes it; kept
// apart from the driver's copy on purpose, so a misreading on either side shows end to end.
struct PositionEntry {
  uint8_t sequence;
  uint8_t unused[7];
  uint32_t timestampNs;
  uint32_t unused2;
};
static_assert(sizeof(PositionEntry) == 16);
static_assert(offsetof(PositionEntry, timestampNs) == 8);
inline constexpr uint32_t kPositionEntries = 8;

// kGarble: a token no command carries; kOversize: the right token with a length field beyond a slot.
enum class ReplyFault { kNone, kDelay, kDrop, kGarble, kOversize };

class PcieInterface final : public platform::pci::PciDevice {
 public:
  PcieInterface(std::string uid, uint16_t deviceId);


  protocol::DeviceCore& Core() { return core_; }
  midi::InterfaceMidi& Midi() { return midi_; }

  // Faults for the next `count` replies.
  void InjectReplyFault(ReplyFault fault, int count = 1);
  // Writes every delayed reply now, in order.
  void ReleaseDelayedReplies();
  // Config space reads all ones from now on and nothing more is answered.
  void Remove();

  // Sends an HTTP proxy packet to the host (unsolicited, or queued for reads).
  // An unsolicited one sent while a command is handled follows that command's
  // reply; any other's interrupt is taken on the calling thread when it can be.
  void SendProxyPacket(protocol::Bytes packet);
  // Writes raw response packets into the ring back to back, then raises one interrupt.
  void WriteResponses(const std::vector<protocol::Bytes>& packets);
  // One MIDI input packet into the host's MIDI ring, whether or not there is room.
  void SendMidiIn(uint32_t packet);
  // One audio interrupt with its time stamp in the position ring. Each start of
  // audio DMA begins again at entry 0, where the host's reading begins after it
  // cleared the ring; a sequence value is never 0, the value of a cleared entry.
  // The interrupt is taken on the calling thread (the clock's) when it can be.
  void AudioInterrupt(uint32_t timestampNs);

  // The host's output and input audio rings as the DMA tables it gave describe them; none before
  // the tables came or when they are not well formed.
  std::optional<AudioRing> OutputRing();
  std::optional<AudioRing> InputRing();

  // The packets the host wrote to the MIDI out register.
  std::vector<uint32_t> MidiOut();
  uint32_t LastDoorbell();
  std::vector<uint8_t> LastCommand();

  // platform::pci::PciDevice
  void Attach(std::shared_ptr<platform::pci::PciFunction> function) override;
  ULONG ReadRegister(ULONG window, ULONG offset) override;
  void WriteRegister(ULONG window, ULONG offset, ULONG value) override;
  void ReadConfig(ULONG offset, void* buffer, ULONG length) override;

 private:
  void Doorbell(uint32_t bytes);
  // The command's reply as the faults injected have it; false when it was held back.
  bool WriteReplyLocked(protocol::Bytes reply);
  void WriteResponseLocked(const protocol::Bytes& packet);
  void Interrupt();
  // The bus function the interface is attached to; none once it left.
  std::shared_ptr<platform::pci::PciFunction> AttachedFunction();
  std::optional<AudioRing> RingAt(bool output);
  // As many MIDI input packets as the host's ring has room for; how many.
  size_t WriteMidiIn(const uint32_t* packets, size_t count);
  bool MidiEntryEmptyLocked(uint64_t ring, uint32_t index);

  protocol::DeviceCore core_;
  const uint16_t deviceId_;
  // Taken by the audio clock's real-time thread at every interrupt as well as
  // by ordinary threads (commands, MIDI): a preempted ordinary holder runs at
  // once at the clock's priority instead of holding the clock up.
  platform::PriorityInheritingMutex lock_;
  std::shared_ptr<platform::pci::PciFunction> function_;
  bool removed_ = false;
  std::array<uint32_t, 0x440 / 4> window0_{};
  uint32_t responseWrite_ = 0;
  uint32_t positionWrite_ = 0;
  uint8_t positionSequence_ = 0;
  uint32_t positionRun_ = 0;  // the start of audio DMA the position entries belong to
  uint32_t midiWrite_ = 0;
  unsigned midiRun_ = 0;  // the start of MIDI the ring's entries belong to
  std::deque<std::pair<ReplyFault, int>> faults_;
  std::vector<protocol::Bytes> delayed_;
  std::vector<uint8_t> lastCommand_;
  uint32_t lastDoorbell_ = 0;
  // Last: its thread writes into the host's ring through the members above.
  midi::InterfaceMidi midi_{[this](const uint32_t* packets, size_t count) { return WriteMidiIn(packets, count); }};
};

}  // namespace hardware::pcie
