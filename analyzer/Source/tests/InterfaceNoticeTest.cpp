// What the user is told when the interface measured goes, changes or comes
// again, and the connected interfaces by their serial numbers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/Source/ConnectedInterfaces.h"
#include "analyzer/Source/InterfaceNotice.h"
#include "analyzer/Source/tests/CaptureTesting.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/ResourceLocator.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryString.h"

namespace {

// Replays plugging and unplugging against a simulated device list and checks what InterfaceNotice
// says about it, then checks how ConnectedInterfaces finds devices by serial number. Each step
// sets the list, refreshes a ConnectedInterfaces from it and hands that to Update together with
// what the driver has taken. The notice object lives through all steps of a case, because its
// answer depends on what it was told before.
constexpr char kUsb[] = "Tessaro 8 USB";
constexpr char kPci[] = "Tessaro 16 Thunderbolt";

class Notices : public ::testing::Test {
 protected:
  // Declared first, so that the root exists before the texts are built and outlives them.
  platform::ScopedTestRoot root_;
  capture_testing::NoticeTexts texts_;
};

using capture_testing::DeviceList;
using capture_testing::kPciId;
using capture_testing::kPciSerial;
using capture_testing::kUsbId;
using capture_testing::kUsbSerial;

// Keeps no notice apart from a notice with empty text, which a plain string could not.
std::optional<std::string> Text(const std::optional<InterfaceNotice::Notice>& notice) {
  return notice ? std::optional<std::string>(notice->text.ToUTF8()) : std::nullopt;
}

// Each step: the interfaces listed, then what the driver took (none: it is
// not open), and what the window is told.
struct NoticeStep {
  std::vector<const char*> listed;  // kUsb, kPci
  // Three states matter: no value means the driver is not open, an empty string means it is open
  // but names no interface, and otherwise it is a serial number.
  std::optional<const char*> taken;
  // No value means that Update must stay silent in this step.
  std::optional<std::string> said;
  bool lasting = false;
};

TEST_F(Notices, SayWhichInterfaceWentWhichIsShownWhichCameAgainAndThatNoneIsThere) {
  struct Case {
    const char* name;
    std::vector<NoticeStep> steps;
  };
  // Silent steps matter as much as spoken ones. Where the driver moves ahead of the list, the loss
  // is told as soon as the serial number changes, and the list catching up must not tell it again.
  // In these cases a notice is lasting exactly when it says that none is there.
  const Case cases[] = {
      {"a start on an interface says nothing", {{{kPci, kUsb}, kPciSerial, std::nullopt}}},
      {"a start without one says none is there", {{{}, std::nullopt, "none there.", true}}},
      {"the one measured goes and the driver moves to the other",
       {{{kPci, kUsb}, kPciSerial, std::nullopt},
        {{kUsb}, kUsbSerial, "gone: Tessaro 16 Thunderbolt. shown: Tessaro 8 USB."}}},
      {"the driver moves before the list has caught up: the one it left went",
       {{{kPci, kUsb}, kPciSerial, std::nullopt},
        {{kPci, kUsb}, kUsbSerial, "gone: Tessaro 16 Thunderbolt. shown: Tessaro 8 USB."},
        {{kUsb}, kUsbSerial, std::nullopt}}},
      {"the one that went comes again and is shown, the other staying",
       {{{kPci, kUsb}, kPciSerial, std::nullopt},
        {{kUsb}, kUsbSerial, "gone: Tessaro 16 Thunderbolt. shown: Tessaro 8 USB."},
        {{kUsb, kPci}, kPciSerial, "came and shown: Tessaro 16 Thunderbolt."}}},
      {"the last one goes, whether or not the list still shows it",
       {{{kUsb}, kUsbSerial, std::nullopt},
        {{kUsb}, std::nullopt, "gone: Tessaro 8 USB. none there.", true},
        {{}, std::nullopt, std::nullopt}}},
      {"one arrives while none is there",
       {{{}, std::nullopt, "none there.", true}, {{kPci}, kPciSerial, "came and shown: Tessaro 16 Thunderbolt."}}},
      {"another interface arriving changes nothing measured",
       {{{kPci}, kPciSerial, std::nullopt}, {{kPci, kUsb}, kPciSerial, std::nullopt}}},
      {"taken before the list names it: told once it does",
       {{{}, std::nullopt, "none there.", true},
        {{}, kUsbSerial, std::nullopt},
        {{kUsb}, kUsbSerial, "came and shown: Tessaro 8 USB."}}},
      {"a driver that says nothing of its interface",
       {{{kPci}, kPciSerial, std::nullopt}, {{kUsb}, "", "gone: Tessaro 16 Thunderbolt."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceList list;
    InterfaceNotice notice;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const NoticeStep& step = c.steps[i];
      // Both are removed first so that a step states the complete list, and the plugging order
      // follows the order in the step.
      list.Unplug(kUsbId, 1);
      list.Unplug(kPciId, 2);
      for (const char* name : step.listed) {
        // This compares addresses, not text: a step has to list kUsb itself, as any other pointer
        // is plugged in as the Thunderbolt one.
        name == kUsb ? list.Plug(kUsbId, 1, kUsb, kUsbSerial) : list.Plug(kPciId, 2, kPci, kPciSerial);
      }
      // Built anew in each step, so that memory of earlier steps can only sit in the notice
      // object.
      ConnectedInterfaces present;
      present.Refresh();
      // An empty string stands in for a driver that is not open, so the flag beside it is what
      // keeps that apart from an open driver naming nothing.
      const auto said = notice.Update(step.taken.has_value(), step.taken.value_or(""), present);
      EXPECT_EQ(Text(said), step.said) << "step " << i;
      if (said) {
        EXPECT_EQ(said->lasting, step.lasting) << "step " << i;
      }
    }
  }
}

class Connected : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
  DeviceList list_;
};

TEST_F(Connected, TheFamilysInterfacesAreFoundByTheirSerialNumbersInAnyCase) {
  ConnectedInterfaces interfaces;
  interfaces.Refresh();
  EXPECT_TRUE(interfaces.Empty());
  // Plugged in with capital letters, yet found below through kUsbSerial, and its identifier has to
  // equal that constant.
  list_.Plug(kUsbId, 1, kUsb, "0001F2FFFD000001");
  list_.Plug("USB\\VID_1234&PID_0001", 2, "Someone else's", "0001f2fffe000001");
  list_.Plug("USB\\VID_2B2B&PID_0F01", 3, "Tessaro 16 Thunderbolt in update mode");
  interfaces.Refresh();
  EXPECT_FALSE(interfaces.Empty());
  // The pointer is used only before the next Refresh.
  const ConnectedInterfaces::Interface* usb = interfaces.Find(kUsbSerial);
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->name, UString(kUsb, UString::kUTF8));
  EXPECT_EQ(usb->identifier, kUsbSerial);
  EXPECT_EQ(interfaces.Find(kPciSerial), nullptr) << "another maker's device is none of the family";
  EXPECT_EQ(interfaces.Find(""), nullptr) << "one in update mode shows no serial number";
  list_.Unplug(kUsbId, 1);
  // The list is read again on Refresh, so the removal is checked only after it.
  interfaces.Refresh();
  EXPECT_EQ(interfaces.Find(kUsbSerial), nullptr);
}

}  // namespace
