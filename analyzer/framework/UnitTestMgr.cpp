/*
 * Runs a tree of test suites depth first, a suite's own tests before its nested suites, and adds
 * up the failures.
 */
#include "analyzer/framework/UnitTestMgr.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace UnitTest {
namespace {

// Built before the program's entry by static initialisation.
UnitTestMgr gManager;

}  // namespace

void TestSuite::AddTest(std::string name, std::function<bool()> test) {
  tests_.emplace_back(std::move(name), std::move(test));
}

TestSuite& TestSuite::AddSuite(std::string name) {
  suites_.push_back(std::make_unique<TestSuite>(std::move(name)));
  // The suite is held by pointer, so this reference stays valid when later suites make the vector
  // grow.
  return *suites_.back();
}

int TestSuite::Run(std::uint32_t seed) const {
  std::vector<std::size_t> order(tests_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Each suite seeds its own generator, so its order does not depend on the other suites.
  std::mt19937 shuffle(seed);
  std::shuffle(order.begin(), order.end(), shuffle);
  int failed = 0;
  for (std::size_t index : order) {
    bool passed = false;
    // A test that throws leaves passed false and counts as failed.
    try {
      passed = tests_[index].second();
    } catch (...) {
    }
    if (!passed) {
      ++failed;
      std::printf("%s: %s failed\n", name_.c_str(), tests_[index].first.c_str());
    }
  }
  for (const auto& suite : suites_) {
    failed += suite->Run(seed);
  }
  return failed;
}

UnitTestMgr& UnitTestMgr::Instance() { return gManager; }

}  // namespace UnitTest
