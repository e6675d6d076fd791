#pragma once
// A fixture for a test binary whose tests share one rig: a test root, the
// kernel host in it, and the web server service beside it. A suite derived
// from it starts what it needs in its SetUpTestSuite; the tear-down is this
// one's, for all of them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HTTPServer/tests/ServiceProcess.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/KernelHostProcess.h"

namespace httpserver_testing {

class ServiceRigTest : public ::testing::Test {
 protected:
  // The service in the root, on the port it reports; `port_` is 0 when it never served.
  static void StartService(const std::vector<std::string>& arguments = {"--port", "0"}) {
    service_ = new tessaro_testing::ChildProcess(BuiltServiceProgram(), arguments);
    port_ = WaitForServedPort(root_->Path(), *service_);
  }
  static void TearDownTestSuite() {
    // The service stops cleanly before the driver it is a client of.
    if (service_) {
      EXPECT_EQ(0, service_->Stop());
    }
    delete service_;
    service_ = nullptr;
    delete host_;
    host_ = nullptr;
    delete root_;
    root_ = nullptr;
    port_ = 0;
  }

  static inline platform::ScopedTestRoot* root_ = nullptr;
  static inline tessaro_testing::KernelHostProcess* host_ = nullptr;
  static inline tessaro_testing::ChildProcess* service_ = nullptr;
  static inline int port_ = 0;
};

}  // namespace httpserver_testing
