// The process-wide updater's answers before it starts, while it runs and after
// it stops, with no interface in update mode present (the end-to-end test
// covers those).

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoop.h"
#include "HTTPServer/Firmware/USBUpdaterImpl.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

TEST(USBUpdaterTest, AnswersFindNoInterfaceBeforeStartOrAfterStopAndCheckImagesFirstWhileRunning) {
  platform::ScopedTestRoot root;
  std::string model = "kept";
  USBUpdater::Progress progress;
  auto completion = std::make_shared<std::promise<USBUpdater::Error>>();
  // Before the start nothing looks at the image.
  EXPECT_EQ(USBUpdater::Update("ab12", "not an image", completion), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::Rescan(), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::IsUpdateDevice("ab12"), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::GetModelName("ab12", model), USBUpdater::kNotFound);
  EXPECT_EQ(model, "kept");
  EXPECT_EQ(USBUpdater::GetProgress("ab12", progress), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::GetDeviceUids(), "");

  WorkLoop loop;
  WorkItem changed;
  EXPECT_EQ(USBUpdater::Start(nullptr, &changed), USBUpdater::kFailed);
  EXPECT_EQ(USBUpdater::Start(&loop, nullptr), USBUpdater::kFailed);
  EXPECT_EQ(USBUpdater::Start(&loop, &changed), USBUpdater::kSuccess);
  EXPECT_EQ(USBUpdater::Start(&loop, &changed), USBUpdater::kSuccess);
  EXPECT_EQ(USBUpdater::Rescan(), USBUpdater::kSuccess);
  // Once started, the signature is checked before any interface is looked for.
  EXPECT_EQ(USBUpdater::Update("ab12", "not an image", completion), USBUpdater::kBadSignature);
  EXPECT_EQ(USBUpdater::IsUpdateDevice("ab12"), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::GetDeviceUids(), "");
  // The promise was never touched.
  EXPECT_EQ(completion->get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Stopped only for the loop it runs on; then as before the start, until started again.
  WorkLoop otherLoop;
  USBUpdater::Stop(&otherLoop);
  EXPECT_EQ(USBUpdater::Rescan(), USBUpdater::kSuccess);
  USBUpdater::Stop(&loop);
  EXPECT_EQ(USBUpdater::Rescan(), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::Update("ab12", "not an image", completion), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::Start(&loop, &changed), USBUpdater::kSuccess);
  EXPECT_EQ(USBUpdater::Rescan(), USBUpdater::kSuccess);
  USBUpdater::Stop(&loop);
}

}  // namespace
