#include "hardware/pcie/PcieInterface.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hardware::pcie {
namespace {

// While a doorbell's command is handled on this thread: the interface, and
// where the unsolicited message an answer given meanwhile starts waits to
// follow the command's reply.
struct CommandOnThread {
  const PcieInterface* device = nullptr;
  std::optional<protocol::Bytes>* held = nullptr;
};
thread_local CommandOnThread commandOnThread;

}  // namespace

PcieInterface::PcieInterface(std::string uid, uint16_t deviceId) : core_(std::move(uid)), deviceId_(deviceId) {}

void PcieInterface::Attach(std::shared_ptr<platform::pci::PciFunction> function) {
  std::lock_guard guard(lock_);
  function_ = std::move(function);
}

void PcieInterface::InjectReplyFault(ReplyFault fault, int count) {
  std::lock_guard guard(lock_);
  faults_.emplace_back(fault, count);
}

void PcieInterface::ReleaseDelayedReplies() {
  std::lock_guard guard(lock_);
  if (removed_) return;
  for (const auto& reply : delayed_) WriteResponseLocked(reply);
  delayed_.clear();
  Interrupt();
}

void PcieInterface::Remove() {
  std::lock_guard guard(lock_);
  removed_ = true;
  delayed_.clear();
}

ULONG PcieInterface::ReadRegister(ULONG window, ULONG offset) {
  std::lock_guard guard(lock_);
  if (removed_ || window != 0 || offset / 4 >= window0_.size()) return 0xFFFFFFFF;
  return window0_[offset / 4];
}

void PcieInterface::WriteRegister(ULONG window, ULONG offset, ULONG value) {
  if (window == 1) {
    bool removed;
    {
      std::lock_guard guard(lock_);
      removed = removed_;
    }
    // A register write cannot be refused: the host's pacing keeps within what a
    // slow interface's output buffer holds.
    if (!removed && offset == 0) midi_.FromHost(value);
    return;
  }
  if (offset == reg::kDoorbell) {
    Doorbell(value);
    return;
  }
  std::lock_guard guard(lock_);
  if (!removed_ && offset / 4 < window0_.size()) window0_[offset / 4] = value;
  if (offset == reg::kResponseSlot0) responseWrite_ = 0;
}

void PcieInterface::ReadConfig(ULONG offset, void* buffer, ULONG length) {
  std::array<uint8_t, 256> space{};
  space[0] = kVendorId & 0xFF;
  space[1] = kVendorId >> 8;
  space[2] = deviceId_ & 0xFF;
  space[3] = deviceId_ >> 8;
  std::lock_guard guard(lock_);
  if (removed_ || offset >= space.size() || length > space.size() - offset) {
    std::memset(buffer, 0xFF, length);
    return;
  }
  std::memcpy(buffer, space.data() + offset, length);
}

void PcieInterface::Doorbell(uint32_t bytes) {
  std::vector<uint8_t> packet(std::min<uint32_t>(bytes, protocol::kMaxPacketBytes));
  uint64_t commandBuffer;
  {
    std::lock_guard guard(lock_);
    if (removed_ || !function_) return;
    lastDoorbell_ = bytes;
    commandBuffer = window0_[reg::kCommandBuffer / 4];
    if (!function_->ReadHost(commandBuffer, packet.data(), packet.size())) return;
    lastCommand_ = packet;
  }
  // The core may call the device's web server; it runs without the register lock.
  std::optional<protocol::Bytes> heldMessage;
  std::optional<protocol::Bytes> reply;
  {
    const CommandOnThread outer = std::exchange(commandOnThread, CommandOnThread{this, &heldMessage});
    reply = core_.HandleCommand(packet.data(), packet.size());
    commandOnThread = outer;
  }

  std::lock_guard guard(lock_);
  if (removed_) return;
  bool written = reply && WriteReplyLocked(std::move(*reply));
  if (heldMessage) WriteResponseLocked(*heldMessage);
  if (written || heldMessage) Interrupt();
}

bool PcieInterface::WriteReplyLocked(protocol::Bytes reply) {
  ReplyFault fault = ReplyFault::kNone;
  if (!faults_.empty()) {
    fault = faults_.front().first;
    if (--faults_.front().second <= 0) faults_.pop_front();
  }
  switch (fault) {
    case ReplyFault::kDrop:
      return false;
    case ReplyFault::kDelay:
      delayed_.push_back(std::move(reply));
      return false;
    case ReplyFault::kGarble:
      reply[0] = static_cast<uint8_t>(0x20 | ((reply[0] + 7) & 0x1F));
      break;
    case ReplyFault::kOversize:
      reply[2] = 0xFF;
      reply[3] = 0xFF;
      break;
    case ReplyFault::kNone:
      break;
  }
  WriteResponseLocked(reply);
  if (auto announcement = core_.TakeAnnouncement()) WriteResponseLocked(*announcement);
  return true;
}

void PcieInterface::WriteResponseLocked(const protocol::Bytes& packet) {
  uint64_t slot = window0_[reg::kResponseSlot0 / 4 + responseWrite_];
  if (!function_ || slot == 0) return;
  // The token byte goes last, so the host never sees a new token over an old body.
  function_->WriteHost(slot + 1, packet.data() + 1, std::min<size_t>(packet.size(), kSlotBytes) - 1);
  function_->WriteHost(slot, packet.data(), 1);
  responseWrite_ = (responseWrite_ + 1) % kResponseSlots;
}

void PcieInterface::Interrupt() {
  if (function_ && !removed_) function_->RaiseInterrupt();
}

std::shared_ptr<platform::pci::PciFunction> PcieInterface::AttachedFunction() {
  std::lock_guard guard(lock_);
  return function_;
}

void PcieInterface::SendProxyPacket(protocol::Bytes packet) {
  auto message = core_.QueueProxyPacket(std::move(packet));
  if (!message) return;
  // An answer given while this interface handles a command follows its reply,
  // under the same interrupt.
  if (commandOnThread.device == this) {
    *commandOnThread.held = std::move(*message);
    return;
  }
  const std::shared_ptr<platform::pci::PciFunction> function = AttachedFunction();
  if (!function) return;
  // The interface's own processor raises the message's interrupt: the host
  // takes it on this thread once the slot is written and the lock let go.
  platform::pci::InterruptsTakenHere here(*function);
  WriteResponses({*message});
}

void PcieInterface::WriteResponses(const std::vector<protocol::Bytes>& packets) {
  std::lock_guard guard(lock_);
  if (removed_) return;
  for (const auto& packet : packets) WriteResponseLocked(packet);
  Interrupt();
}

void PcieInterface::SendMidiIn(uint32_t packet) {
  std::lock_guard guard(lock_);
  uint64_t ring = window0_[reg::kMidiRing / 4];
  if (removed_ || !function_ || ring == 0) return;
  function_->WriteHost(ring + midiWrite_ * 4, &packet, 4);
  midiWrite_ = (midiWrite_ + 1) % kMidiEntries;
  Interrupt();
}

bool PcieInterface::MidiEntryEmptyLocked(uint64_t ring, uint32_t index) {
  uint32_t entry = 0;
  return function_->ReadHost(ring + index * 4, &entry, 4) && entry == kMidiEntryEmpty;
}

size_t PcieInterface::WriteMidiIn(const uint32_t* packets, size_t count) {
  const auto state = core_.State();
  std::lock_guard guard(lock_);
  const uint64_t ring = window0_[reg::kMidiRing / 4];
  // With nobody listening the input goes nowhere.
  if (removed_ || !function_ || ring == 0 || !state.midiRunning) return count;
  if (state.midiStarts != midiRun_) {
    // The host cleared its ring and reads from the first entry again.
    midiRun_ = state.midiStarts;
    midiWrite_ = 0;
  }
  // One entry always stays empty: a ring full all round reads to the host as an overrun.
  size_t written = 0;
  while (written < count && MidiEntryEmptyLocked(ring, midiWrite_) &&
         MidiEntryEmptyLocked(ring, (midiWrite_ + 1) % kMidiEntries)) {
    function_->WriteHost(ring + midiWrite_ * 4, &packets[written++], 4);
    midiWrite_ = (midiWrite_ + 1) % kMidiEntries;
  }
  if (written > 0) Interrupt();
  return written;
}

void PcieInterface::AudioInterrupt(uint32_t timestampNs) {
  const uint32_t run = core_.State().audioStarts;
  const std::shared_ptr<platform::pci::PciFunction> function = AttachedFunction();
  if (!function) return;
  // The interface's clock raises it as its DMA writes the entry: the host
  // takes it on the clock's thread once the entry is written and the lock let
  // go, service routine and deferred call at their own levels, rather than
  // waking the interrupt thread for it.
  platform::pci::InterruptsTakenHere here(*function);
  std::lock_guard guard(lock_);
  uint64_t ring = window0_[reg::kPositionRing / 4];
  if (removed_ || !function_ || ring == 0) return;
  if (run != positionRun_) {
    positionRun_ = run;
    positionWrite_ = 0;
    positionSequence_ = 0;
  }
  PositionEntry entry{};
  entry.timestampNs = timestampNs;
  // The host takes an entry as new when its sequence changed; 0 is what a
  // cleared ring holds, so it is never used.
  if (++positionSequence_ == 0) positionSequence_ = 1;
  entry.sequence = positionSequence_;
  function_->WriteHost(ring + positionWrite_ * sizeof entry, &entry, sizeof entry);
  positionWrite_ = (positionWrite_ + 1) % kPositionEntries;
  Interrupt();
}

std::optional<AudioRing> PcieInterface::RingAt(bool output) {
  auto tables = core_.State().dmaTables;
  std::shared_ptr<platform::pci::PciFunction> function;
  {
    std::lock_guard guard(lock_);
    if (removed_) return std::nullopt;
    function = function_;
  }
  if (!tables || !function) return std::nullopt;
  auto runs = output ? WalkDescriptorTable(*function, tables->outputTable, tables->outputFirstBlock)
                     : WalkDescriptorTable(*function, tables->inputTable, tables->inputFirstBlock);
  if (!runs) return std::nullopt;
  return AudioRing(std::move(function), std::move(*runs));
}

std::optional<AudioRing> PcieInterface::OutputRing() { return RingAt(true); }

std::optional<AudioRing> PcieInterface::InputRing() { return RingAt(false); }

std::vector<uint32_t> PcieInterface::MidiOut() {
  std::vector<uint32_t> packets;
  for (const auto& captured : midi_.Captured()) packets.push_back(captured.packet);
  return packets;
}

uint32_t PcieInterface::LastDoorbell() {
  std::lock_guard guard(lock_);
  return lastDoorbell_;
}

std::vector<uint8_t> PcieInterface::LastCommand() {
  std::lock_guard guard(lock_);
  return lastCommand_;
}

}  // namespace hardware::pcie
