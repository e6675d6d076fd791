// The provider on an interface plugged into the PCI Express bus through plug
// and play: started from the resources of the started device, found again by
// its physical device object, and pulled with commands pending.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "WDM/CommandPacket.h"
#include "WDM/ThunderboltProvider.h"
#include "WDM/tests/PcieTestSupport.h"
#include "hardware/pcie/PcieSlot.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/kernel/testing/PassThroughDriver.h"

namespace {

using platform::kernel::testing::PassDown;
using platform::kernel::testing::PassDownAndRemove;
using platform::kernel::testing::TestKernel;

// A function driver that only runs the provider.
struct MiniDriver {
  // Create gets only a raw pointer to this list, and the list's Release deletes nothing, so
  // ownership stays here and the list has to outlive the provider.
  std::unique_ptr<pcie_testing::FixedResourceList> resources;
  ThunderboltProvider* provider = nullptr;
};
// PnP dispatch routines are plain functions without a context argument, so the fixture publishes
// its state through this pointer. It has to be set whenever a start or remove request can arrive.
MiniDriver* miniDriver = nullptr;

// A start request is answered here and not passed down: the provider is created on the device
// below, and its success becomes the request's status. A remove request releases the provider
// first, and every other minor function goes straight down.
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* location = IoGetCurrentIrpStackLocation(irp);
  PDEVICE_OBJECT lower = device->AttachedTo;
  if (location->MinorFunction == IRP_MN_START_DEVICE) {
    // The list is copied by value, so the provider can go on using it after the start request and
    // its parameters are gone.
    miniDriver->resources = std::make_unique<pcie_testing::FixedResourceList>(
        *location->Parameters.StartDevice.AllocatedResourcesTranslated);
    miniDriver->provider = ThunderboltProvider::Create(lower, lower, nullptr, miniDriver->resources.get());
    irp->IoStatus.Status = miniDriver->provider ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    // The status is saved first because the request must not be touched once IoCompleteRequest has
    // been called.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  if (location->MinorFunction == IRP_MN_REMOVE_DEVICE) {
    // The provider was created on the lower device, so it is let go before the request travels on.
    // It is null when the start failed.
    if (miniDriver->provider) miniDriver->provider->Release();
    miniDriver->provider = nullptr;
    return PassDownAndRemove(device, irp);
  }
  return PassDown(device, irp);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->DriverExtension->AddDevice = platform::kernel::testing::AddPassThroughDevice;
  return STATUS_SUCCESS;
}

class PciePlugTest : public ::testing::Test {
 protected:
  PciePlugTest() {
    miniDriver = &mini_;
    EXPECT_EQ(kernel_.Runtime().Io().LoadDriver(u"\\Driver\\PcieMini", Entry, u"\\Registry\\PcieMini", &driver_),
              STATUS_SUCCESS);
  }
  ~PciePlugTest() override {
    // The slot goes while the driver is still loaded and miniDriver is still set, because
    // DispatchPnp dereferences that pointer on removal.
    slot_.reset();
    kernel_.Runtime().Io().UnloadDriver(driver_);
    miniDriver = nullptr;
  }

  void Plug(const char16_t* hardwareId) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    slot_ = hardware::pcie::PcieSlot::Plug({hardwareId, "pcie", hardware::Bus::kPCIExpress}, "PCIE0000C0FFEE01",
                                           driver_, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    // DispatchPnp fills the provider in while the slot is being plugged, so no separate start call
    // is needed.
    ASSERT_NE(mini_.provider, nullptr);
  }

  TestKernel kernel_;
  MiniDriver mini_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::unique_ptr<hardware::pcie::PcieSlot> slot_;
};

TEST_F(PciePlugTest, PluggedInterfaceReportsItsIdentifierAndAnswersCommands) {
  Plug(u"PCI\\VEN_2B2B&DEV_0009");
  char uid[16];
  ASSERT_TRUE(mini_.provider->GetDeviceUID(uid));
  // The identifier is the serial given to Plug in lower case. It fills all 16 bytes without a
  // terminator, hence the explicit length.
  EXPECT_EQ(std::string(uid, 16), "pcie0000c0ffee01");
  EXPECT_TRUE(mini_.provider->IsMidiAvailable());
  ULONG interval = 32;
  EXPECT_EQ(mini_.provider->SendSyncCommand(kCmdSetInterruptInterval, &interval, 4, nullptr, 0, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(slot_->Device().Core().State().interruptInterval, 32u);
}

TEST_F(PciePlugTest, PullingTheInterfaceWithCommandsPendingCompletesThemOffLine) {
  Plug(u"PCI\\VEN_2B2B&DEV_0201");
  EXPECT_FALSE(mini_.provider->IsMidiAvailable());
  pcie_testing::CompletionLog completions;
  // Dropping exactly two replies leaves both commands below unanswered, so they are still pending
  // when the interface goes.
  slot_->Device().InjectReplyFault(hardware::pcie::ReplyFault::kDrop, 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(mini_.provider->SendAsyncCommand(kCmdStartAudioDMA, nullptr, 0, nullptr, 0, pcie_testing::CompletionLog::Routine,
                                               &completions),
              STATUS_SUCCESS);
  }
  kernel_.Runtime().WaitUntilIdle();
  slot_->Device().Remove();
  slot_.reset();
  EXPECT_EQ(completions.Taken(), (std::vector<NTSTATUS>{STATUS_DEVICE_OFF_LINE, STATUS_DEVICE_OFF_LINE}));
}

}  // namespace
