/*
 * Checks IdentityFor with model names, with bus identifiers inside and outside the known family,
 * and with text it must refuse. Each row states whether an identity is expected and, if so, its
 * hardware identifier and bus; the model name only has to be non-empty.
 */
#include <gtest/gtest.h>

#include "hardware/identity/InterfaceIdentity.h"

namespace {

struct IdentityCase {
  const char* given;
  bool known;
  const char16_t* hardwareId;
  hardware::Bus bus;
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, ComesFromAModelNameOrABusIdentifier) {
  auto identity = hardware::IdentityFor(GetParam().given);
  ASSERT_EQ(GetParam().known, identity.has_value());
  // Refused rows stop here, so the empty identifier and the bus they carry are never compared.
  if (!identity) return;
  EXPECT_EQ(std::u16string(GetParam().hardwareId), identity->hardwareId);
  EXPECT_EQ(GetParam().bus, identity->bus);
  EXPECT_FALSE(identity->modelName.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Hardware, Identity,
    ::testing::Values(IdentityCase{"usb", true, u"USB\\VID_2B2B&PID_0101", hardware::Bus::kUSB},
                      IdentityCase{"pcie", true, u"PCI\\VEN_2B2B&DEV_0009", hardware::Bus::kPCIExpress},
                      IdentityCase{"pcie-nomidi", true, u"PCI\\VEN_2B2B&DEV_0201", hardware::Bus::kPCIExpress},
                      IdentityCase{"USB\\VID_2B2B&PID_0102", true, u"USB\\VID_2B2B&PID_0102", hardware::Bus::kUSB},
                      IdentityCase{"PCI\\VEN_1234&DEV_0001", true, u"PCI\\VEN_1234&DEV_0001", hardware::Bus::kPCIExpress},
                      IdentityCase{"ACPI\\X", false, u"", hardware::Bus::kUSB},
                      IdentityCase{"", false, u"", hardware::Bus::kUSB}));

}  // namespace
