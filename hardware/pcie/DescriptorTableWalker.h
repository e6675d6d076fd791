#pragma once
// The device's side of the descriptor tables: follows the ring of big-endian
// blocks the host built, from the first block back to it, and gives the data
// runs in order. An audio ring over those runs reads and writes the host's
// audio buffer by byte offset, as the device's DMA engine does.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/pci/PciBus.h"

namespace hardware::pcie {

struct DataRun {
  uint64_t address;
  uint32_t length;
};

// None for a table that is not a well-formed ring (bad sizes, unreadable memory, no way back).
std::optional<std::vector<DataRun>> WalkDescriptorTable(platform::pci::PciFunction& function, uint64_t tableAddress,
                                                        uint16_t firstBlockSize);

class AudioRing {
 public:
  AudioRing(std::shared_ptr<platform::pci::PciFunction> function, std::vector<DataRun> runs);

  uint32_t Bytes() const { return bytes_; }
  // Offsets wrap at Bytes(); false when host memory is gone.
  bool Read(uint32_t offset, void* out, size_t length);
  bool Write(uint32_t offset, const void* in, size_t length);

 private:
  template <typename Copy>
  bool Walk(uint32_t offset, size_t length, Copy copy);

  std::shared_ptr<platform::pci::PciFunction> function_;
  std::vector<DataRun> runs_;
  std::vector<uint32_t> starts_;
  uint32_t bytes_ = 0;
};

}  // namespace hardware::pcie
