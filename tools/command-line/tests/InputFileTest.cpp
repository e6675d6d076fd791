#include "tools/command-line/InputFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tools {
namespace {

// A file to read is named for what is wrong with it: not there, a folder, or
// unreadable; a readable one passes.
TEST(InputFileTest, AFileThatCannotBeReadIsNamedForWhy) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "input-file-test";
  std::filesystem::create_directories(folder);
  const std::filesystem::path readable = folder / "readable.wav", unreadable = folder / "unreadable.wav";
  std::ofstream(readable) << "x";
  std::ofstream(unreadable) << "x";
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  struct Case {
    std::filesystem::path path;
    std::string said;
  };
  const Case cases[] = {
      {folder / "missing.wav", (folder / "missing.wav").string() + " does not exist"},
      {folder, folder.string() + " is a folder"},
      {"", "no file named"},
      {readable, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WhyNotReadable(c.path), c.said) << c.path;
  // Root reads every file: the check only means something for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(WhyNotReadable(unreadable), unreadable.string() + " cannot be read");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tools
