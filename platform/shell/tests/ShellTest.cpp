/*
 * Checks the folder queries, the path mapping and folder creation against real folders in a scoped
 * root. One query is expected to give a host path below the root, the other the Windows form, and
 * the mapping ties the two together. The last test builds a small tree first, then walks a table
 * of paths and compares result codes and file attributes.
 */
#include "platform/shell/Shell.h"

#include <gtest/gtest.h>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileAttributes.h"
#include "platform/win32/WideString.h"

#include <fstream>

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
  // A path that already lies in the root is not mapped a second time; only its backslashes become
  // separators.
  EXPECT_EQ(MapWindowsPath(folder.string() + "\\Quvo\\Tessaro\\www"), folder / "Quvo" / "Tessaro" / "www");
}

TEST(ShellTest, AnUnknownFolderIsRefused) {
  WCHAR buffer[260] = {};
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buffer, 0x7777, FALSE));
}

TEST(ShellTest, RelativePathsStayRelative) { EXPECT_EQ(MapWindowsPath("a\\b/c"), std::filesystem::path("a/b/c")); }

}  // namespace

namespace {

// Answers an empty string for a failed query, so the comparisons below cover the result code as
// well.
std::string FolderPath(int csidl) {
  WCHAR buffer[260] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, 0, buffer) != 0) {
    return {};
  }
  return platform::win32::WideToUtf8(buffer);
}

TEST(ShellFolders, AreAnsweredInWindowsFormAndMapIntoTheRoot) {
  platform::ScopedTestRoot root;
  EXPECT_EQ(FolderPath(CSIDL_PROGRAM_FILESX86), "C:\\Program Files");
  EXPECT_EQ(FolderPath(CSIDL_PROGRAM_FILES), "C:\\Program Files");
  EXPECT_EQ(FolderPath(CSIDL_LOCAL_APPDATA), "C:\\Users\\User\\AppData\\Local");
  // Asking without CSIDL_FLAG_CREATE must leave the folder unmade; this has to come before the
  // query that creates it.
  EXPECT_FALSE(std::filesystem::exists(root.Path() / "Users"));
  EXPECT_EQ(FolderPath(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE), "C:\\Users\\User\\AppData\\Local");
  EXPECT_TRUE(std::filesystem::is_directory(root.Path() / "Users" / "User" / "AppData" / "Local"));
  WCHAR buffer[260] = {};
  EXPECT_NE(SHGetFolderPathW(nullptr, 0x7777, nullptr, 0, buffer), 0);
}

TEST(ShellFolders, LongPathFormsMap) {
  platform::ScopedTestRoot root;
  EXPECT_EQ(MapWindowsPath("\\\\?\\C:\\Users\\x.xml"), root.Path() / "Users" / "x.xml");
  // A network share, or a relative name after the long prefix, has no place in the root, so the
  // mapping answers an empty path.
  EXPECT_EQ(MapWindowsPath("\\\\?\\UNC\\server\\share\\x"), std::filesystem::path());
  EXPECT_EQ(MapWindowsPath("\\\\?\\relative"), std::filesystem::path());
}

TEST(ShellFolders, CreateDirectoryAnswersWin32Codes) {
  platform::ScopedTestRoot root;
  std::filesystem::create_directories(root.Path() / "a");
  { std::ofstream(root.Path() / "a" / "file"); }
  struct Case {
    const char16_t* path;
    int expected;
  };
  // The order matters: the first path creates a\b\c, which the second then finds. The fourth goes
  // below a plain file, so the creation itself fails with ERROR_DIRECTORY.
  const Case cases[] = {
      {u"\\\\?\\C:\\a\\b\\c", ERROR_SUCCESS},
      {u"C:\\a\\b\\c", ERROR_ALREADY_EXISTS},
      {u"C:\\a\\file", ERROR_FILE_EXISTS},
      {u"C:\\a\\file\\below", static_cast<int>(ERROR_DIRECTORY)},
      {u"relative\\x", ERROR_BAD_PATHNAME},
      {u"\\\\?\\UNC\\srv\\share", ERROR_BAD_PATHNAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, reinterpret_cast<PCWSTR>(c.path), nullptr), c.expected)
        << platform::win32::WideToUtf8(c.path);
  }
  EXPECT_TRUE(std::filesystem::is_directory(root.Path() / "a" / "b" / "c"));
  EXPECT_EQ(GetFileAttributesW(u"\\\\?\\C:\\a\\b"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\a\\file") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW(u"C:\\a\\missing"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
