#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "HTTPProxy/DatastorePassword.h"
#include "platform/root/SystemRoot.h"

namespace HTTPProxy {
namespace {

class DatastorePasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("proxy-password-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "settings");
    ::setenv(platform::kSystemRootVariable, root_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void WriteSetting(const std::string& text) { std::ofstream(root_ / "settings" / "datastore_password") << text; }

  std::filesystem::path root_;
};

TEST_F(DatastorePasswordTest, DefaultsWhenNotSet) { EXPECT_EQ(DatastorePassword(), "harbor2719"); }

TEST_F(DatastorePasswordTest, EmptySettingKeepsTheDefault) {
  WriteSetting("\n");
  EXPECT_EQ(DatastorePassword(), "harbor2719");
}

TEST_F(DatastorePasswordTest, SettingReplacesTheDefault) {
  WriteSetting("quay5130\nignored");
  EXPECT_EQ(DatastorePassword(), "quay5130");
}

}  // namespace
}  // namespace HTTPProxy
