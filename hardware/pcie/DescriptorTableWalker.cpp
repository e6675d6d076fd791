/*
 * Turns the host's chained descriptor blocks into a flat list of data runs, then lets callers
 * address those runs as one circular buffer. The walk checks each size before using it, because
 * the blocks come from host memory. The ring takes the finished list, and its reads and writes
 * share one routine that splits a request at run boundaries.
 */
#include "hardware/pcie/DescriptorTableWalker.h"

#include <algorithm>

namespace hardware::pcie {

namespace {

constexpr uint32_t kAbove4GiBFlag = 0x2000;
constexpr uint32_t kDescriptorBytes = 16;
constexpr uint32_t kMaxBlockBytes = 512;
constexpr uint32_t kMaxDataBytes = 512;
// More blocks than the largest buffer needs means the ring never closes.
constexpr int kMaxBlocks = 4096;

uint32_t BigEndian(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

struct Descriptor {
  uint32_t length;
  uint64_t address;
};

// The first four bytes are ignored. The flag shares the length field, so a stored 0x2200 gives a
// length of 512.
Descriptor DescriptorAt(const uint8_t* bytes) {
  return {BigEndian(bytes + 4) & ~kAbove4GiBFlag, (uint64_t{BigEndian(bytes + 8)} << 32) | BigEndian(bytes + 12)};
}

}  // namespace

std::optional<std::vector<DataRun>> WalkDescriptorTable(platform::pci::PciFunction& function, uint64_t tableAddress,
                                                        uint16_t firstBlockSize) {
  std::vector<DataRun> runs;
  uint64_t blockAddress = tableAddress;
  uint32_t blockBytes = firstBlockSize & ~kAbove4GiBFlag;
  for (int block = 0; block < kMaxBlocks; ++block) {
    // Checked before the read, as `bytes` holds only kMaxBlockBytes. A block of 48 bytes is one
    // link and two data descriptors.
    if (blockBytes < kDescriptorBytes || blockBytes > kMaxBlockBytes || blockBytes % kDescriptorBytes) return std::nullopt;
    uint8_t bytes[kMaxBlockBytes];
    if (!function.ReadHost(blockAddress, bytes, blockBytes)) return std::nullopt;
    // Starts at the second descriptor, because the first is the link to the next block.
    for (uint32_t at = kDescriptorBytes; at < blockBytes; at += kDescriptorBytes) {
      Descriptor data = DescriptorAt(bytes + at);
      if (data.length == 0 || data.length > kMaxDataBytes) return std::nullopt;
      runs.push_back({data.address, data.length});
    }
    Descriptor link = DescriptorAt(bytes);
    // Only a link to the very first block closes the ring. A loop among later blocks runs into
    // kMaxBlocks and gives none.
    if (link.address == tableAddress) return runs;
    blockAddress = link.address;
    blockBytes = link.length;
  }
  return std::nullopt;
}

AudioRing::AudioRing(std::shared_ptr<platform::pci::PciFunction> function, std::vector<DataRun> runs)
    : function_(std::move(function)), runs_(std::move(runs)) {
  for (const DataRun& run : runs_) {
    // Runs of 512, 256 and 128 bytes get starts 0, 512 and 768, with 896 in total.
    starts_.push_back(bytes_);
    bytes_ += run.length;
  }
}

template <typename Copy>
bool AudioRing::Walk(uint32_t offset, size_t length, Copy copy) {
  // An empty ring would make the modulo below divide by zero.
  if (bytes_ == 0) return false;
  size_t done = 0;
  while (done < length) {
    uint32_t at = static_cast<uint32_t>((offset + done) % bytes_);
    // Finds the last run starting at or before `at`. With starts 0, 512 and 768, offset 600 lands
    // in run 1, 88 bytes in.
    size_t run = std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1;
    uint32_t within = at - starts_[run];
    size_t chunk = std::min<size_t>(length - done, runs_[run].length - within);
    // A failure stops here, with earlier chunks already copied.
    if (!copy(runs_[run].address + within, done, chunk)) return false;
    done += chunk;
  }
  return true;
}

bool AudioRing::Read(uint32_t offset, void* out, size_t length) {
  auto* bytes = static_cast<uint8_t*>(out);
  return Walk(offset, length, [&](uint64_t address, size_t at, size_t n) { return function_->ReadHost(address, bytes + at, n); });
}

bool AudioRing::Write(uint32_t offset, const void* in, size_t length) {
  auto* bytes = static_cast<const uint8_t*>(in);
  return Walk(offset, length,
              [&](uint64_t address, size_t at, size_t n) { return function_->WriteHost(address, bytes + at, n); });
}

}  // namespace hardware::pcie
