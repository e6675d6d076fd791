/*
 * Builds a suite with eight passing tests and a nested suite with two failing ones, runs it once
 * with stdout captured, and checks the failure count, the printed names and the order.
 */
#include "analyzer/framework/UnitTestMgr.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(UnitTestManager, RunsNestedSuitesInShuffledOrderAndReportsFailures) {
  UnitTest::TestSuite top("UnitTests");
  std::vector<int> ran;
  for (int i = 0; i < 8; ++i) {
    // The lambda copies i, because Run calls it after the loop has ended.
    top.AddTest("test" + std::to_string(i), [&ran, i] {
      ran.push_back(i);
      return true;
    });
  }
  UnitTest::TestSuite& nested = top.AddSuite("Nested");
  nested.AddTest("fails", [] { return false; });
  // A test that throws counts as one failure, like one that returns false.
  nested.AddTest("throws", []() -> bool { throw std::runtime_error("x"); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(top.Run(7), 2);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Nested: fails failed\n"), std::string::npos);
  EXPECT_NE(output.find("Nested: throws failed\n"), std::string::npos);
  ASSERT_EQ(ran.size(), 8u);
  EXPECT_FALSE(std::is_sorted(ran.begin(), ran.end())) << "shuffled";
  EXPECT_EQ(UnitTest::UnitTestMgr::Instance().Top().Name(), "UnitTests");
}

}  // namespace
