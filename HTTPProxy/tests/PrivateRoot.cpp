// Every test binary of the proxy runs under a system root of its own, so its
// log file (and any setting it writes) never meets another binary's.

#include <gtest/gtest.h>

#include <optional>

#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

class PrivateRoot : public ::testing::Environment {
 public:
  void SetUp() override { root_.emplace(); }
  void TearDown() override { root_.reset(); }

 private:
  std::optional<platform::ScopedTestRoot> root_;
};

const ::testing::Environment* const kPrivateRoot = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

}  // namespace
