#pragma once
// The driver in process on the test clock with its real PCI Express provider
// and engine, one simulated interface plugged into the PCI bus stand-in, and a
// program's control device open on the interface's device service.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "WDM/ThunderboltAudioEngine.h"
#include "WDM/ThunderboltProvider.h"
#include "WDM/public/ClientRecords.h"
#include "WDM/public/ControlRecords.h"
#include "WDM/tests/DriverFixture.h"
#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/pcie/PcieSlot.h"

namespace wdm_test {

inline const BusBinding kPciExpress{CreateThunderboltProvider, CreateThunderboltAudioEngine};

class PcieDriverFixture : public DriverFixture {
 protected:
  // For a SetUp, under ASSERT_NO_FATAL_FAILURE.
  void PlugInterface() {
    LoadDriver();
    BindBus(kBusPCI, &kPciExpress);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    slot = hardware::pcie::PcieSlot::Plug(*hardware::IdentityFor("pcie"), "0001F2FFFE000001", driver, &status);
    ASSERT_TRUE(slot) << std::hex << status;
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    ASSERT_EQ(STATUS_SUCCESS, control.Open());
    ASSERT_EQ(STATUS_SUCCESS, control.RegisterRing());
    auto services = control.MatchServices();
    ASSERT_EQ(1u, services.size());
    service = services[0];
  }

  // Sends one client request with `input` as its record; answers the status
  // word the driver wrote, or the call's status when it wrote none.
  std::uint32_t Call(std::uint32_t connection, std::uint32_t code, void* input, std::uint32_t inputSize) {
    std::uint32_t status = 0xEEEEEEEE;
    if (input) control.caller.AddMemory(input, inputSize, true);
    control.caller.AddMemory(&status, sizeof status, true);
    CallMethodArgs call{connection,
                        code,
                        inputSize,
                        4,
                        reinterpret_cast<std::uint64_t>(input),
                        reinterpret_cast<std::uint64_t>(&status)};
    NTSTATUS result = control.Request(kCallMethod, call);
    return status == 0xEEEEEEEE ? static_cast<std::uint32_t>(result) : status;
  }

  std::unique_ptr<hardware::pcie::PcieSlot> slot;
  ControlClient control{kernel.Runtime().Io()};
  std::uint32_t service = 0;
};

}  // namespace wdm_test
