#pragma once
// Fixture pieces for tests that run kernel code in process: a kernel runtime on
// the test clock whose debug output is captured, and bug checks that throw.

#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/kernel/BugCheck.h"
#include "platform/kernel/KernelRuntime.h"

namespace platform::kernel::testing {

struct BugCheckRaised : std::runtime_error {
  BugCheckRaised(ULONG code, const std::string& text) : std::runtime_error(text), code(code) {}
  ULONG code;
};

// Bug checks throw BugCheckRaised while this lives.
class ThrowingBugChecks {
 public:
  ThrowingBugChecks();
  ~ThrowingBugChecks();

 private:
  BugCheckHandler previous_;
};

class TestKernel {
 public:
  TestKernel();
  ~TestKernel();
  KernelRuntime& Runtime() { return runtime_; }
  std::string DebugText();
  void Advance(LONGLONG milliseconds) { runtime_.AdvanceClock(milliseconds); }

 private:
  std::mutex lock_;
  std::string debugText_;
  KernelRuntime runtime_;
};

}  // namespace platform::kernel::testing
