// Descriptor tables as the device walks them: block layout, data descriptors
// that never pass 512 bytes or a 4 KiB boundary, big-endian words, the 4 GiB flag.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "WDM/DMADescriptorTable.h"

namespace {

// A scatter-gather list built by hand: one element per range.
class HandMadeList {
 public:
  // The list type ends in an array of open length, so header and elements share one block of bytes
  // sized for the ranges. Elements keep the order given, and no ranges give a count of 0.
  explicit HandMadeList(std::vector<std::pair<ULONGLONG, ULONG>> ranges)
      : storage_(sizeof(SCATTER_GATHER_LIST) + ranges.size() * sizeof(SCATTER_GATHER_ELEMENT)) {
    auto* list = Get();
    list->NumberOfElements = static_cast<ULONG>(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      list->Elements[i].Address.QuadPart = static_cast<LONGLONG>(ranges[i].first);
      list->Elements[i].Length = ranges[i].second;
    }
  }
  // The pointer leads into storage_, so it is good only while this object lives; the tests keep
  // their lists in locals until the checks are done.
  SCATTER_GATHER_LIST* Get() { return reinterpret_cast<SCATTER_GATHER_LIST*>(storage_.data()); }

 private:
  std::vector<std::byte> storage_;
};

// Audio pages scattered above 4 GiB, in reverse order with gaps between them.
HandMadeList ScatteredAudio(ULONG bytes) {
  std::vector<std::pair<ULONGLONG, ULONG>> ranges;
  ULONG pages = (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
  // Addresses fall by two pages per element, so no two pages adjoin and each page needs its own
  // lookup. For 65536 bytes there are 16 pages, from 0x200020000 down to 0x200002000.
  for (ULONG page = 0; page < pages; ++page) ranges.push_back({0x200000000ULL + (pages - page) * 2 * PAGE_SIZE, PAGE_SIZE});
  return HandMadeList(ranges);
}

ULONG BigEndianAt(const UCHAR* bytes) {
  // Each byte is widened before its shift so that the top byte cannot run into a sign bit. The
  // bytes 00 00 02 00 give 512.
  return (ULONG{bytes[0]} << 24) | (ULONG{bytes[1]} << 16) | (ULONG{bytes[2]} << 8) | bytes[3];
}

// One 16-byte table entry in the order of its words. The first entry of a block is a link to the
// next block and the others describe audio data.
struct Descriptor {
  ULONG zero, length, high, low;
  ULONGLONG Address() const { return (ULONGLONG{high} << 32) | low; }
};

Descriptor DescriptorAt(const UCHAR* table, ULONG offset) {
  return {BigEndianAt(table + offset), BigEndianAt(table + offset + 4), BigEndianAt(table + offset + 8),
          BigEndianAt(table + offset + 12)};
}

// This lies below 4 GiB, so link lengths carry no flag and are compared without masking.
constexpr ULONGLONG kTablePhysical = 0x10000000;

TEST(DescriptorTableSizingTest, WholePagesOfEightBlocks) {
  // A block holds one link and 31 data descriptors of 512 bytes. 0x400000 bytes need 8192
  // descriptors, so 265 blocks, and at eight to a page 34 pages. 0x420000 bytes need 8448, so 273
  // blocks and 35 pages.
  EXPECT_EQ(DescriptorTableBytes(0x400000), 34 * PAGE_SIZE);
  EXPECT_EQ(DescriptorTableBytes(0x420000), 35 * PAGE_SIZE);
  EXPECT_EQ(DescriptorTableBytes(65536), PAGE_SIZE);
}

TEST(DescriptorTableTest, SixtyFourKiBGive128DataDescriptorsInFiveLinkedBlocks) {
  const ULONG audioBytes = 65536;
  // The 0xEE filling makes words that Build() fails to write visible, above all the zero word of
  // each link.
  std::vector<UCHAR> table(DescriptorTableBytes(audioBytes), 0xEE);
  HandMadeList tableList({{kTablePhysical, static_cast<ULONG>(table.size())}});
  HandMadeList audioList = ScatteredAudio(audioBytes);

  DMADescriptorTable builder(table.data(), static_cast<ULONG>(table.size()), tableList.Get());
  ASSERT_EQ(builder.Build(audioList.Get(), audioBytes), STATUS_SUCCESS);
  EXPECT_EQ(builder.FirstBlockSize(), 512u);
  EXPECT_EQ(builder.PhysicalStart(), kTablePhysical);

  // 65536 / 512 = 128 descriptors: four full blocks of 31 and a rest of 4. Full blocks take 32 *
  // 16 = 512 bytes and the last 5 * 16 = 80.
  const ULONG dataPerBlock[] = {31, 31, 31, 31, 4};
  ULONG blockOffset = 0;
  ULONG audioOffset = 0;
  for (int block = 0; block < 5; ++block) {
    ULONG nextOffset = blockOffset + (dataPerBlock[block] + 1) * 16;
    Descriptor link = DescriptorAt(table.data(), blockOffset);
    EXPECT_EQ(link.zero, 0u);
    if (block < 4) {
      // A link gives the size of the block it leads to, not of its own: block 3 is 512 bytes long
      // but its link says 80.
      ULONG nextSize = (dataPerBlock[block + 1] + 1) * 16;
      EXPECT_EQ(link.length, nextSize) << "block " << block;
      EXPECT_EQ(link.Address(), kTablePhysical + nextOffset) << "block " << block;
    } else {
      // The last link leads back to the first block, with that block's size, so the table forms a
      // ring.
      EXPECT_EQ(link.length, 512u);
      EXPECT_EQ(link.Address(), kTablePhysical);
    }
    for (ULONG d = 1; d <= dataPerBlock[block]; ++d) {
      Descriptor data = DescriptorAt(table.data(), blockOffset + d * 16);
      ULONG bytes = data.length & ~kAbove4GiBFlag;
      EXPECT_EQ(data.length & kAbove4GiBFlag, kAbove4GiBFlag);
      EXPECT_EQ(bytes, 512u);
      // Eight descriptors cover a page. Audio offset 4608, for example, is page 1 plus 512 bytes.
      ULONG page = audioOffset / PAGE_SIZE;
      ULONGLONG expected = audioList.Get()->Elements[page].Address.QuadPart + audioOffset % PAGE_SIZE;
      EXPECT_EQ(data.Address(), expected);
      audioOffset += bytes;
    }
    blockOffset = nextOffset;
  }
  EXPECT_EQ(audioOffset, audioBytes);
}

TEST(DescriptorTableTest, DescriptorsNeverCrossAFourKiBBoundaryOfTheAudio) {
  // A buffer whose pages are physically contiguous but whose length is no multiple of 512.
  const ULONG audioBytes = 3 * PAGE_SIZE + 100;
  std::vector<UCHAR> table(PAGE_SIZE);
  HandMadeList tableList({{kTablePhysical, PAGE_SIZE}});
  HandMadeList audioList({{0x30000000, 4 * PAGE_SIZE}});
  DMADescriptorTable builder(table.data(), PAGE_SIZE, tableList.Get());
  ASSERT_EQ(builder.Build(audioList.Get(), audioBytes), STATUS_SUCCESS);
  ULONG covered = 0;
  for (ULONG d = 1; covered < audioBytes; ++d) {
    Descriptor data = DescriptorAt(table.data(), d * 16);
    EXPECT_EQ(data.length & kAbove4GiBFlag, 0u);
    EXPECT_LE(data.length, 512u);
    // The first and last byte must fall in the same page. Offsets can stand in for addresses here
    // because the audio starts on a page boundary.
    EXPECT_EQ(covered / PAGE_SIZE, (covered + data.length - 1) / PAGE_SIZE);
    EXPECT_EQ(data.Address(), 0x30000000u + covered);
    covered += data.length;
  }
  EXPECT_EQ(covered, audioBytes);
}

struct FailureCase {
  const char* name;
  ULONG tableBytes;
  std::vector<std::pair<ULONGLONG, ULONG>> tableRanges;
  std::vector<std::pair<ULONGLONG, ULONG>> audioRanges;
  ULONG audioBytes;
  NTSTATUS expected;
};

class DescriptorTableFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DescriptorTableFailureTest, FirstFailureIsReported) {
  const FailureCase& c = GetParam();
  std::vector<UCHAR> table(c.tableBytes);
  HandMadeList tableList(c.tableRanges);
  HandMadeList audioList(c.audioRanges);
  DMADescriptorTable builder(table.data(), c.tableBytes, tableList.Get());
  EXPECT_EQ(builder.Build(audioList.Get(), c.audioBytes), c.expected);
}

// The first case needs 133 entries of 16 bytes, 2128 in all, but has 512. The second lists 8192 of
// 16384 audio bytes. In the third the audio list is long enough, but its first element ends after
// 256 bytes, in the middle of a 512-byte descriptor. In the last the table's first physical range
// is 256 bytes, while the first block needs 512 in one piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorTableFailureTest,
    ::testing::Values(
        FailureCase{"TableTooSmall", 512, {{kTablePhysical, 512}}, {{0x30000000, 65536}}, 65536, STATUS_DATA_OVERRUN},
        FailureCase{"AudioListTooShort", PAGE_SIZE, {{kTablePhysical, PAGE_SIZE}}, {{0x30000000, 8192}}, 16384,
                    STATUS_DATATYPE_MISALIGNMENT_ERROR},
        FailureCase{"AudioElementSplitsADescriptor",
                    PAGE_SIZE,
                    {{kTablePhysical, PAGE_SIZE}},
                    {{0x30000000, 256}, {0x40000000, 8192}},
                    4096,
                    STATUS_DATATYPE_MISALIGNMENT_ERROR},
        FailureCase{"FirstBlockNotContiguous",
                    PAGE_SIZE,
                    {{kTablePhysical, 256}, {0x50000000, PAGE_SIZE - 256}},
                    {{0x30000000, 65536}},
                    65536,
                    STATUS_DATATYPE_MISALIGNMENT_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScatterGatherCursorTest, MovesOnlyForward) {
  HandMadeList list({{0x1000, 100}, {0x9000, 200}});
  ScatterGatherCursor cursor(list.Get());
  ULONG contiguous = 0;
  // Offset 150 lies 50 bytes into the second element, which starts at offset 100, and 200 - 50 =
  // 150 bytes remain there.
  EXPECT_EQ(cursor.Locate(150, &contiguous), 0x9000u + 50);
  EXPECT_EQ(contiguous, 150u);
  // Offset 10 is in the list, but the cursor has already left that element, so it reports address
  // 0 and no bytes. Offset 300, just past the end, and a null list give address 0 as well.
  EXPECT_EQ(cursor.Locate(10, &contiguous), 0u);
  EXPECT_EQ(contiguous, 0u);
  EXPECT_EQ(cursor.Locate(300, &contiguous), 0u);
  ScatterGatherCursor empty(nullptr);
  EXPECT_EQ(empty.Locate(0, &contiguous), 0u);
}

}  // namespace
