#pragma once
// The device's descriptor tables: rings of blocks of up to 32 big-endian
// 16-byte descriptors. Descriptor 0 of a block links to the next block; the
// others each cover at most 512 bytes of the audio buffer without crossing a
// 4 KiB boundary of it. The last block links back to the first.

#include "WDM/ScatterGatherCursor.h"

inline constexpr ULONG kDescriptorBytes = 16;
inline constexpr ULONG kDescriptorBlockBytes = 512;
inline constexpr LONG kDataDescriptorsPerBlock = 31;
inline constexpr ULONG kDescriptorDataBytes = 512;
// Set in a descriptor's length word (and a table's first-block size) for addresses at or above 4 GiB.
inline constexpr ULONG kAbove4GiBFlag = 0x2000;

// Bytes of table buffer (whole pages) that describe `audioBytes`.
ULONG DescriptorTableBytes(ULONG audioBytes);

class DMADescriptorTable {
 public:
  // `table` is the table buffer (its virtual address), `tableList` its mapping.
  DMADescriptorTable(UCHAR* table, ULONG tableSize, const SCATTER_GATHER_LIST* tableList);

  // Describes bytes 0 to audioBytes of the audio buffer mapped by `audioList`.
  NTSTATUS Build(const SCATTER_GATHER_LIST* audioList, ULONG audioBytes);

  ULONGLONG PhysicalStart() const { return tableStart_; }
  ULONG FirstBlockSize() const { return firstBlockSize_; }

 private:
  void OpenBlock();
  void AddDataDescriptor(ScatterGatherCursor& audio, ULONG audioOffset, ULONG bytes);
  void CloseBlock();
  void LinkBack();
  static void WriteDescriptor(UCHAR* descriptor, ULONGLONG address, ULONG bytes);

  UCHAR* table_;
  ULONG tableSize_;
  ScatterGatherCursor tableCursor_;
  ULONG tableContiguous_ = 0;
  ULONGLONG tableStart_ = 0;
  ULONG blockOffset_ = 0;
  UCHAR* block_ = nullptr;
  UCHAR* previousLink_ = nullptr;
  LONG dataDescriptors_ = 0;
  ULONG firstBlockSize_ = 0;
  NTSTATUS status_ = STATUS_SUCCESS;
};
