/*
 * Checks, by tables of inputs and expected results, how a plain device name is taken out of a
 * kernel link name or a Win32 device path, and which texts yield none.
 */
#include "platform/ipc/ObjectNames.h"

#include <gtest/gtest.h>

namespace platform::ipc {
namespace {

struct NameCase {
  const char* text;
  std::optional<std::string> expected;
};

TEST(ObjectNames, DeviceNameFromLinkAcceptsOnlyPlainNames) {
  // The prefix matches in any letter case while the name keeps its own, as "Mixed" shows. Empty
  // names, ".." and names containing a slash or backslash are refused.
  const NameCase cases[] = {
      {"\\DosDevices\\Global\\TessaroServiceHost", "TessaroServiceHost"},
      {"\\DosDevices\\Foo", "Foo"},
      {"\\??\\Bar", "Bar"},
      {"\\dosdevices\\global\\Mixed", "Mixed"},
      {"\\Device\\TessaroServiceHost", std::nullopt},
      {"\\DosDevices\\Global\\", std::nullopt},
      {"\\DosDevices\\Global\\..", std::nullopt},
      {"\\DosDevices\\Global\\a/b", std::nullopt},
      {"\\DosDevices\\Global\\a\\b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceNameFromLink(c.text), c.expected) << c.text;
  }
  // The prefix is valid here, so the length alone causes the refusal.
  EXPECT_EQ(DeviceNameFromLink("\\??\\" + std::string(101, 'x')), std::nullopt);
}

TEST(ObjectNames, DeviceNameFromWin32Path) {
  const NameCase cases[] = {
      {"\\\\.\\TessaroServiceHost", "TessaroServiceHost"},
      {"\\\\.\\Global\\TessaroServiceHost", "TessaroServiceHost"},
      {"C:\\file.txt", std::nullopt},
      {"\\\\.\\", std::nullopt},
      {"\\\\.\\..", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceNameFromWin32Path(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace platform::ipc
