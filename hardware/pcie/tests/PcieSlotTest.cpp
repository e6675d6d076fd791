/*
 * Checks that a device number is parsed as hex from a hardware identifier, with 0 for a malformed
 * or absent DEV_ part, and that a removed device reads as all ones from configuration space and
 * registers instead of its ids.
 */
#include <gtest/gtest.h>

#include "hardware/pcie/PcieSlot.h"

namespace hardware::pcie {
namespace {

TEST(PcieSlotTest, DeviceIdentifierComesFromTheHardwareIdentifier) {
  EXPECT_EQ(DeviceIdOf(u"PCI\\VEN_2B2B&DEV_0201"), 0x0201);
  EXPECT_EQ(DeviceIdOf(u"PCI\\VEN_2B2B&DEV_0009"), 9);
  EXPECT_EQ(DeviceIdOf(u"PCI\\VEN_2B2B&DEV_00x9"), 0);
  EXPECT_EQ(DeviceIdOf(u"PCI\\VEN_2B2B"), 0);
}

TEST(PcieInterfaceTest, PulledDeviceReadsAllOnesInConfigurationSpace) {
  PcieInterface device("ABCDEF0123456789", 9);
  USHORT ids[2] = {};
  device.ReadConfig(0, ids, sizeof ids);
  EXPECT_EQ(ids[0], kVendorId);
  EXPECT_EQ(ids[1], 9);
  device.Remove();
  device.ReadConfig(0, ids, sizeof ids);
  EXPECT_EQ(ids[0], 0xFFFF);
  EXPECT_EQ(ids[1], 0xFFFF);
  EXPECT_EQ(device.ReadRegister(0, 0x400), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace hardware::pcie
