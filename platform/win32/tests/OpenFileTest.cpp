/*
 * Checks OpenFile as an existence test on a temporary folder holding one file. Each failure must
 * return HFILE_ERROR and leave the same code in the record and in GetLastError.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/Errors.h"
#include "platform/win32/FileAttributes.h"

namespace {

class OpenFileExist : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so differently named tests in this fixture do not share
    // a folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("openfile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "server.so") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(OpenFileExist, AnswersWhetherAFileIsThereAndNamesTheFailure) {
  OFSTRUCT record{};
  const std::string present = (folder_ / "server.so").string();
  EXPECT_EQ(OpenFile(present.c_str(), &record, OF_EXIST), 1);
  EXPECT_EQ(std::string(record.szPathName), present);
  EXPECT_EQ(record.cBytes, sizeof(OFSTRUCT));

  struct Case {
    std::string name;
    UINT style;
    WORD error;
  };
  // One case per reason to fail: nothing there, a folder instead of a file, a style without
  // OF_EXIST, and a UNC path.
  const Case cases[] = {
      {(folder_ / "missing.so").string(), OF_EXIST, ERROR_FILE_NOT_FOUND},
      {folder_.string(), OF_EXIST, ERROR_ACCESS_DENIED},
      {present, 0, ERROR_INVALID_PARAMETER},
      {"\\\\?\\UNC\\server\\share\\x.so", OF_EXIST, ERROR_BAD_PATHNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OFSTRUCT failed{};
    EXPECT_EQ(OpenFile(c.name.c_str(), &failed, c.style), HFILE_ERROR);
    EXPECT_EQ(failed.nErrCode, c.error);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A null name and a null record are each refused.
  EXPECT_EQ(OpenFile(nullptr, &record, OF_EXIST), HFILE_ERROR);
  EXPECT_EQ(OpenFile(present.c_str(), nullptr, OF_EXIST), HFILE_ERROR);
}

}  // namespace
