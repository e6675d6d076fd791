#include "platform/shell/Shell.h"

#include <gtest/gtest.h>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/win32/WideString.h"

namespace {

using platform::shell::MapWindowsPath;

TEST(ShellTest, ProgramFilesLiesInTheRootAndIsTheDrivePathToo) {
  platform::ScopedTestRoot root;
  WCHAR buffer[260] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PROGRAM_FILES, TRUE));
  const std::filesystem::path folder = platform::win32::WideToUtf8(buffer);
  EXPECT_EQ(folder, root.Path() / "Program Files");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(MapWindowsPath("C:\\Program Files\\Quvo\\Tessaro\\www"),
            root.Path() / "Program Files" / "Quvo" / "Tessaro" / "www");
  EXPECT_EQ(MapWindowsPath(folder.string() + "\\Quvo\\Tessaro\\www"), folder / "Quvo" / "Tessaro" / "www");
}

TEST(ShellTest, AnUnknownFolderIsRefused) {
  WCHAR buffer[260] = {};
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buffer, 0x7777, FALSE));
}

TEST(ShellTest, RelativePathsStayRelative) { EXPECT_EQ(MapWindowsPath("a\\b/c"), std::filesystem::path("a/b/c")); }

}  // namespace
