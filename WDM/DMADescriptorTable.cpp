/*
 * Writes a ring of descriptor blocks that leads the device through an audio buffer. Build opens a
 * block, adds data descriptors, closing and opening blocks as they fill, and finally links the
 * last block to the first. The first error stays in status_ and turns the remaining steps into
 * no-ops, so Build checks it once at the end.
 */
#include "WDM/DMADescriptorTable.h"

#include <algorithm>

namespace {

void PutBigEndian(UCHAR* out, ULONG value) {
  out[0] = static_cast<UCHAR>(value >> 24);
  out[1] = static_cast<UCHAR>(value >> 16);
  out[2] = static_cast<UCHAR>(value >> 8);
  out[3] = static_cast<UCHAR>(value);
}

constexpr ULONGLONG k4GiB = 0x100000000ULL;

}  // namespace

// For 65536 bytes: 128 data descriptors, (128 + 30) / 31 = 5 blocks, (5 + 7) / 8 = 1 page.
ULONG DescriptorTableBytes(ULONG audioBytes) {
  ULONG dataDescriptors = audioBytes / kDescriptorDataBytes;
  ULONG blocks = (dataDescriptors + kDataDescriptorsPerBlock - 1) / kDataDescriptorsPerBlock;
  ULONG pages = (blocks + 7) / 8;
  return pages * PAGE_SIZE;
}

DMADescriptorTable::DMADescriptorTable(UCHAR* table, ULONG tableSize, const SCATTER_GATHER_LIST* tableList)
    : table_(table), tableSize_(tableSize), tableCursor_(tableList) {
  tableStart_ = tableCursor_.Locate(0, &tableContiguous_);
}

void DMADescriptorTable::WriteDescriptor(UCHAR* descriptor, ULONGLONG address, ULONG bytes) {
  PutBigEndian(descriptor, 0);
  // Lengths reach at most 512 (0x200), so they never touch the flag bit. 512 bytes at 0x123456000
  // give the words 0, 0x2200, 1 and 0x23456000.
  PutBigEndian(descriptor + 4, bytes | (address >= k4GiB ? kAbove4GiBFlag : 0));
  PutBigEndian(descriptor + 8, static_cast<ULONG>(address >> 32));
  PutBigEndian(descriptor + 12, static_cast<ULONG>(address));
}

NTSTATUS DMADescriptorTable::Build(const SCATTER_GATHER_LIST* audioList, ULONG audioBytes) {
  ScatterGatherCursor audio(audioList);
  OpenBlock();
  for (ULONG offset = 0; offset < audioBytes && NT_SUCCESS(status_);) {
    // 1300 bytes are split into 512, 512 and 276.
    ULONG bytes = std::min({audioBytes - offset, kDescriptorDataBytes, PAGE_SIZE - offset % PAGE_SIZE});
    AddDataDescriptor(audio, offset, bytes);
    offset += bytes;
  }
  CloseBlock();
  LinkBack();
  return status_;
}

void DMADescriptorTable::OpenBlock() {
  if (!NT_SUCCESS(status_)) return;
  ULONG offset = blockOffset_;
  ULONG nextPage = (offset / PAGE_SIZE + 1) * PAGE_SIZE;
  // Room for a full block is asked for, as its final size is not yet known. At offset 3584 it ends
  // exactly at 4096 and stays on this page.
  if (offset + kDescriptorBlockBytes > nextPage) offset = nextPage;
  if (offset + kDescriptorBlockBytes > tableSize_) {
    status_ = STATUS_DATA_OVERRUN;
    return;
  }
  blockOffset_ = offset;
  block_ = table_ + offset;
  dataDescriptors_ = 0;
}

void DMADescriptorTable::AddDataDescriptor(ScatterGatherCursor& audio, ULONG audioOffset, ULONG bytes) {
  if (!NT_SUCCESS(status_)) return;
  if (dataDescriptors_ == kDataDescriptorsPerBlock) {
    CloseBlock();
    OpenBlock();
    if (!NT_SUCCESS(status_)) return;
  }
  ULONG contiguous = 0;
  ULONGLONG address = audio.Locate(audioOffset, &contiguous);
  // A descriptor holds one address, so its bytes must be physically contiguous.
  if (contiguous < bytes) {
    status_ = STATUS_DATATYPE_MISALIGNMENT_ERROR;
    return;
  }
  // Counted before writing, so data starts at slot 1 and slot 0 stays free for the link.
  ++dataDescriptors_;
  WriteDescriptor(block_ + dataDescriptors_ * kDescriptorBytes, address, bytes);
}

void DMADescriptorTable::CloseBlock() {
  if (!NT_SUCCESS(status_)) return;
  ULONG size = (dataDescriptors_ + 1) * kDescriptorBytes;
  // A block's size is known only now, so its link is written into the block before it: 3 data
  // descriptors make (3 + 1) * 16 = 64 bytes. The first block has no predecessor, and its size is
  // kept for LinkBack.
  if (previousLink_) {
    ULONG contiguous = 0;
    ULONGLONG address = tableCursor_.Locate(blockOffset_, &contiguous);
    if (contiguous < size) {
      status_ = STATUS_DATATYPE_MISALIGNMENT_ERROR;
      return;
    }
    WriteDescriptor(previousLink_, address, size);
  } else {
    firstBlockSize_ = size;
  }
  blockOffset_ += size;
  previousLink_ = block_;
}

void DMADescriptorTable::LinkBack() {
  if (!NT_SUCCESS(status_)) return;
  if (tableContiguous_ < firstBlockSize_) {
    status_ = STATUS_DATATYPE_MISALIGNMENT_ERROR;
    return;
  }
  // With a single block, previousLink_ is that block's own slot 0, so it links to itself.
  WriteDescriptor(previousLink_, tableStart_, firstBlockSize_);
}
