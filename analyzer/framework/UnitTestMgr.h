#pragma once
// The framework's own unit-test harness: the top suite "UnitTests" of
// nested suites whose tests run in shuffled order, failures reported on
// standard output. Built before the program's entry; the analysis program
// adds no test and never runs it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace UnitTest {

class TestSuite {
 public:
  explicit TestSuite(std::string name) : name_(std::move(name)) {}
  // A test answers whether it passed.
  void AddTest(std::string name, std::function<bool()> test);
  TestSuite& AddSuite(std::string name);
  // Runs every test of this suite and the nested ones, each suite's tests in
  // an order shuffled by `seed`; answers the number that failed.
  int Run(std::uint32_t seed) const;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::function<bool()>>> tests_;
  std::vector<std::unique_ptr<TestSuite>> suites_;
};

class UnitTestMgr {
 public:
  static UnitTestMgr& Instance();
  TestSuite& Top() { return top_; }

 private:
  TestSuite top_{"UnitTests"};
};

}  // namespace UnitTest
