/*
 * Swaps in a bug check handler that throws and later restores the former one, and runs a kernel
 * whose debug text is gathered and copied out under one lock, so threads may print while a test
 * reads.
 */
#include "platform/kernel/testing/KernelTestSupport.h"

namespace platform::kernel::testing {

ThrowingBugChecks::ThrowingBugChecks()
    : previous_(SetBugCheckHandler([](ULONG code, const std::string& text) { throw BugCheckRaised(code, text); })) {}

ThrowingBugChecks::~ThrowingBugChecks() { SetBugCheckHandler(previous_); }

TestKernel::TestKernel()
    : runtime_(KernelRuntime::Options{true, [this](const std::string& text) {
                                         std::lock_guard guard(lock_);
                                         debugText_ += text;
                                       }}) {}

TestKernel::~TestKernel() = default;

std::string TestKernel::DebugText() {
  std::lock_guard guard(lock_);
  return debugText_;
}

}  // namespace platform::kernel::testing
