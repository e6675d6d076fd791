// What the user is told when the interface measured goes, changes or comes,
// and the connected interfaces in the order they came.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/Source/ConnectedInterfaces.h"
#include "analyzer/Source/InterfaceNotice.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/ResourceLocator.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryString.h"

namespace {

constexpr char kUsb[] = "Tessaro 8 USB";
constexpr char kPci[] = "Tessaro 16 Thunderbolt";

class Notices : public ::testing::Test {
 protected:
  Notices() {
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetLocalizedStringsForTesting();
    const auto folder = root_.Path() / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "LocalizableStrings.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><resource_list><XSET name=\"LocalizableStrings\">"
           "<TEXT name=\"InterfaceDisconnected\">gone: ^0.</TEXT><TEXT name=\"InterfaceShownNow\">shown: ^0.</TEXT>"
           "<TEXT name=\"InterfaceConnectedShown\">came and shown: ^0.</TEXT>"
           "<TEXT name=\"InterfaceNoneThere\">none there.</TEXT></XSET></resource_list>";
    Grandel::ResourceLocator::Instance().Init();
    Grandel::ResourceLocator::Instance().SetLanguage("enUS");
  }
  ~Notices() override {
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetLocalizedStringsForTesting();
  }

  platform::ScopedTestRoot root_;
};

std::vector<UString> Names(std::initializer_list<const char*> names) {
  std::vector<UString> list;
  for (const char* name : names) list.emplace_back(name, UString::kUTF8);
  return list;
}

std::optional<std::string> Text(const std::optional<UString>& notice) {
  return notice ? std::optional<std::string>(notice->ToUTF8()) : std::nullopt;
}

TEST_F(Notices, SayWhichInterfaceWentWhichIsShownAndThatNoneIsThere) {
  struct Step {
    bool open;
    std::vector<UString> present;
    std::optional<std::string> said;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a start on an interface says nothing", {{true, Names({kPci, kUsb}), std::nullopt}}},
      {"a start without one says none is there", {{false, {}, "none there."}}},
      {"the one measured goes and the driver moves to the other",
       {{true, Names({kPci, kUsb}), std::nullopt},
        {true, Names({kUsb}), "gone: Tessaro 16 Thunderbolt. shown: Tessaro 8 USB."}}},
      {"the driver moves before the list has caught up",
       {{true, Names({kPci, kUsb}), std::nullopt},
        {true, Names({kPci, kUsb}), std::nullopt},
        {true, Names({kUsb}), "gone: Tessaro 16 Thunderbolt. shown: Tessaro 8 USB."}}},
      {"the last one goes, whether or not the list still shows it",
       {{true, Names({kUsb}), std::nullopt},
        {false, Names({kUsb}), "gone: Tessaro 8 USB. none there."},
        {false, {}, std::nullopt}}},
      {"one arrives while none is there",
       {{false, {}, "none there."}, {true, Names({kPci}), "came and shown: Tessaro 16 Thunderbolt."}}},
      {"another interface arriving changes nothing measured",
       {{true, Names({kPci}), std::nullopt}, {true, Names({kPci, kUsb}), std::nullopt}}},
      {"opened before the list shows the newcomer",
       {{false, {}, "none there."},
        {true, {}, std::nullopt},
        {true, Names({kUsb}), "came and shown: Tessaro 8 USB."}}},
  };
  for (const Case& c : cases) {
    InterfaceNotice notice;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      EXPECT_EQ(Text(notice.Update(step.open, step.present)), step.said) << c.name << ", step " << i;
    }
  }
}

class Connected : public ::testing::Test {
 protected:
  static constexpr char kList[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";
  void Plug(const std::string& hardwareId, int instance, const char* name) {
    const std::string key = platform::registry::JoinKeyPath(platform::registry::JoinKeyPath(kList, hardwareId),
                                                            std::to_string(instance));
    store_.CreateKey(key);
    store_.SetValue(key, "DeviceDesc",
                    platform::registry::StringValue(std::u16string(UString(name, UString::kUTF8))));
  }
  void Unplug(const std::string& hardwareId, int instance) {
    store_.DeleteKey(platform::registry::JoinKeyPath(platform::registry::JoinKeyPath(kList, hardwareId),
                                                     std::to_string(instance)));
  }

  platform::ScopedTestRoot root_;
  platform::registry::RegistryStore store_;
};

TEST_F(Connected, TheFamilysInterfacesKeepTheOrderTheyCameIn) {
  ConnectedInterfaces interfaces;
  EXPECT_TRUE(interfaces.Refresh().empty());
  Plug("USB\\VID_2B2B&PID_0101", 1, kUsb);
  Plug("USB\\VID_1234&PID_0001", 2, "Someone else's");
  EXPECT_EQ(interfaces.Refresh(), Names({kUsb}));
  Plug("PCI\\VEN_2B2B&DEV_0201", 3, kPci);
  EXPECT_EQ(interfaces.Refresh(), Names({kUsb, kPci})) << "the newcomer comes last, whatever its bus";
  Unplug("USB\\VID_2B2B&PID_0101", 1);
  EXPECT_EQ(interfaces.Refresh(), Names({kPci}));
  Plug("USB\\VID_2B2B&PID_0101", 4, kUsb);
  EXPECT_EQ(interfaces.Refresh(), Names({kPci, kUsb}));
}

TEST_F(Connected, SeveralFoundAtOnceComeInTheOrderTheirInstanceNumbersCount) {
  Plug("USB\\VID_2B2B&PID_0101", 2, kUsb);
  Plug("PCI\\VEN_2B2B&DEV_0201", 1, kPci);
  ConnectedInterfaces interfaces;
  EXPECT_EQ(interfaces.Refresh(), Names({kPci, kUsb}));
}

}  // namespace
