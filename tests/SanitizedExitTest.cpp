// Sanitized programs that load libraries with thread-locals (a host and its
// driver) end with the status they chose, whatever the leak check at exit
// finds in their threads' blocks of thread-locals.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/ProgramRun.h"

namespace {

TEST(SanitizedExit, AProgramWhoseThreadLocalsStartSixteenBytesIntoAPageExitsCleanly) {
  const std::filesystem::path library =
      std::filesystem::path(std::getenv("TESSARO_BUILD_DIR")) / "tests/dynamic_tls/libdynamic_tls_library.so";
  tessaro_testing::ProgramRun run("tests/dynamic_tls/dynamic_tls_exit", library.string());
  EXPECT_EQ(run.Finish(), 0) << run.Output();
  // Else the placement was not reached and the case proves nothing.
  EXPECT_NE(run.Output().find("block at page offset 16\n"), std::string::npos) << run.Output();
}

}  // namespace
