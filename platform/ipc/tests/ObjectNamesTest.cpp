#include "platform/ipc/ObjectNames.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/debug/tests/ScopedTestRoot.h"

namespace platform::ipc {
namespace {

struct NameCase {
  const char* text;
  std::optional<std::string> expected;
};

TEST(ObjectNames, DeviceNameFromLinkAcceptsOnlyPlainNames) {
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

// What a child leaves: runs `body` in a forked child that ends with exit() (its
// static objects destroyed) and returns whether the child's objects folder is still there.
bool ChildFolderRemainsAfter(void (*body)()) {
  pid_t child = fork();
  if (child == 0) {
    body();
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return std::filesystem::exists(ProcessObjectFolder(child));
}

TEST(ObjectNames, AProcessRemovesItsObjectsFolderWhenItExits) {
  ScopedTestRoot root;
  EXPECT_FALSE(ChildFolderRemainsAfter([] { std::ofstream(OwnObjectFolder() / "event-7") << "x"; }));
}

TEST(ObjectNames, AForkedChildLeavesItsParentsFolderAlone) {
  ScopedTestRoot root;
  const auto folder = OwnObjectFolder();
  ChildFolderRemainsAfter([] {});
  EXPECT_TRUE(std::filesystem::exists(folder)) << "the child's exit took the parent's folder";
}

TEST(ObjectNames, LeftoversOfADeadProcessWithTheSamePidAreCleared) {
  ScopedTestRoot root;
  const auto folder = ProcessObjectFolder(getpid());
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "memory-1000-800000") << "old";
  // The first use in a new root clears it.
  EXPECT_EQ(OwnObjectFolder(), folder);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace platform::ipc
