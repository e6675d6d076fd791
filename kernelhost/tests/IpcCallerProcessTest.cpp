// The caller's memory as the driver reaches it over the cross-process copy: a
// record probed for reading is fetched once, and the request's reads of it,
// the driver's own writes included, agree with what the caller holds.

#include "kernelhost/IpcCallerProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace kernelhost {
namespace {

std::uint64_t AddressOf(const void* bytes) { return reinterpret_cast<std::uintptr_t>(bytes); }

TEST(IpcCallerProcess, ReadsOfAProbedRecordTakeTheBytesOfItsOneCopy) {
  std::array<unsigned char, 96> memory;
  memory.fill(1);
  unsigned char* record = memory.data() + 16;  // 64 bytes
  IpcCallerProcess caller(getpid());
  ASSERT_TRUE(caller.IsAccessible(AddressOf(record), 64, false));
  // Changed behind the probe, as only another thread of the caller could: the
  // request still reads what was probed, so the record crossed once.
  memory.fill(2);
  std::array<unsigned char, 16> part{};
  ASSERT_TRUE(caller.Read(AddressOf(record + 8), part.data(), part.size()));
  EXPECT_EQ(part[0], 1);
  EXPECT_EQ(part[15], 1);

  // What the driver writes it reads back, inside and across the probed area.
  const std::array<unsigned char, 4> written{7, 7, 7, 7};
  ASSERT_TRUE(caller.Write(AddressOf(record + 62), written.data(), 2));
  ASSERT_TRUE(caller.Write(AddressOf(record + 10), written.data(), written.size()));
  std::array<unsigned char, 64> whole{};
  ASSERT_TRUE(caller.Read(AddressOf(record), whole.data(), whole.size()));
  EXPECT_EQ(whole[9], 1);
  EXPECT_EQ(whole[10], 7);
  EXPECT_EQ(whole[13], 7);
  EXPECT_EQ(whole[14], 1);
  EXPECT_EQ(whole[63], 7);

  // A read reaching past the probed area, or one in the next request, reads the caller.
  std::array<unsigned char, 66> past{};
  ASSERT_TRUE(caller.Read(AddressOf(record - 1), past.data(), past.size()));
  EXPECT_EQ(past[1], 2);
  caller.EndRequest();
  ASSERT_TRUE(caller.Read(AddressOf(record), part.data(), part.size()));
  EXPECT_EQ(part[0], 2);
}

TEST(IpcCallerProcess, AFailedProbeKeepsNothing) {
  std::array<unsigned char, 32> record;
  record.fill(3);
  IpcCallerProcess caller(getpid());
  ASSERT_TRUE(caller.IsAccessible(AddressOf(record.data()), record.size(), false));
  EXPECT_FALSE(caller.IsAccessible(0, 16, false));
  record.fill(4);
  std::array<unsigned char, 32> back{};
  ASSERT_TRUE(caller.Read(AddressOf(record.data()), back.data(), back.size()));
  EXPECT_EQ(back[0], 4);
}

}  // namespace
}  // namespace kernelhost
