// The device walking the host's descriptor tables: rings that close, and
// tables it must refuse rather than follow.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "hardware/pcie/DescriptorTableWalker.h"
#include "hardware/pcie/PcieInterface.h"
#include "platform/pci/PhysicalMemory.h"

namespace hardware::pcie {
namespace {

void PutBigEndian(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

void PutDescriptor(uint8_t* at, uint64_t address, uint32_t length) {
  PutBigEndian(at, 0);
  PutBigEndian(at + 4, length);
  PutBigEndian(at + 8, static_cast<uint32_t>(address >> 32));
  PutBigEndian(at + 12, static_cast<uint32_t>(address));
}

class DescriptorTableWalkerTest : public ::testing::Test {
 protected:
  DescriptorTableWalkerTest()
      : table_(static_cast<uint8_t*>(std::aligned_alloc(4096, 4096))),
        function_(device_, kWindows, 0xE0000000, 0x90, memory_) {
    std::memset(table_, 0, 4096);
    physical_ = memory_.MapContiguous(table_, 1, true);
  }
  ~DescriptorTableWalkerTest() override {
    memory_.UnmapContiguous(physical_, 1);
    std::free(table_);
  }

  static constexpr ULONG kWindows[2] = {kWindow0Bytes, kWindow1Bytes};
  PcieInterface device_{"ABCDEF0123456789", 9};
  platform::pci::PhysicalMemory memory_;
  uint8_t* table_;
  platform::pci::PciFunction function_;
  uint64_t physical_ = 0;
};

TEST_F(DescriptorTableWalkerTest, FollowsTheRingBackToTheFirstBlock) {
  PutDescriptor(table_, physical_ + 512, 48);  // link to a block of two data descriptors
  PutDescriptor(table_ + 16, 0x123400000ULL, 512 | 0x2000);
  PutDescriptor(table_ + 512, physical_, 32);  // back to the first block
  PutDescriptor(table_ + 528, 0x5000, 256);
  PutDescriptor(table_ + 544, 0x6000, 128);
  auto runs = WalkDescriptorTable(function_, physical_, 32);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ((*runs)[0].address, 0x123400000ULL);
  EXPECT_EQ((*runs)[0].length, 512u);
  EXPECT_EQ((*runs)[2].length, 128u);
}

TEST_F(DescriptorTableWalkerTest, MalformedTablesAreRefused) {
  PutDescriptor(table_, physical_, 32);
  PutDescriptor(table_ + 16, 0x5000, 600);  // longer than a data descriptor may be
  EXPECT_FALSE(WalkDescriptorTable(function_, physical_, 32));
  EXPECT_FALSE(WalkDescriptorTable(function_, physical_, 24));  // not whole descriptors
  PutDescriptor(table_ + 16, 0x5000, 512);
  PutDescriptor(table_, physical_ + 512, 32);  // a ring that never comes back
  PutDescriptor(table_ + 512, physical_ + 512, 32);
  PutDescriptor(table_ + 528, 0x5000, 512);
  EXPECT_FALSE(WalkDescriptorTable(function_, physical_, 32));
  EXPECT_FALSE(WalkDescriptorTable(function_, 0x7777000, 32));  // unmapped memory
}

}  // namespace
}  // namespace hardware::pcie
