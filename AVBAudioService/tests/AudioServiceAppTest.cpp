#include "AVBAudioService/AudioServiceApp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "AVBAudioService/tests/Eventually.h"
#include "AVBAudioService/tests/FakeKernelClient.h"
#include "AVBAudioService/tests/ServiceProcess.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

TEST(AudioServiceAppTest, OneBridgePerOpenedService) {
  auto side = std::make_shared<FakeDriverSide>();
  AudioServiceApp app(FakeClientFactory(side));
  app.AddInterface(KernelService{1, "A"});
  app.AddInterface(KernelService{1, "A"});
  EXPECT_EQ(app.Bridges().size(), 1u);
  side->opens = false;
  app.AddInterface(KernelService{2, "B"});
  EXPECT_EQ(app.Bridges().size(), 1u);
  side->opens = true;
  app.AddInterface(KernelService{3, "C"});
  ASSERT_EQ(app.Bridges().size(), 2u);
  EXPECT_EQ(app.Bridges().back()->client()->GetService().id, 3u);
  app.RemoveInterface(KernelService{9, ""});
  EXPECT_EQ(app.Bridges().size(), 2u);
  app.RemoveInterface(KernelService{1, ""});
  ASSERT_EQ(app.Bridges().size(), 1u);
  EXPECT_EQ(app.Bridges().front()->client()->GetService().id, 3u);
  EXPECT_EQ(side->closes, 1);
}

TEST(AudioServiceAppTest, SecondCopyInTheSessionQuitsAtOnce) {
  platform::ScopedTestRoot root;
  const pid_t first = StartService();
  // The first copy holds the name once it runs its signal watcher. (Probing
  // the name would take it: a first copy that looked in that moment would quit.)
  ASSERT_TRUE(Eventually([&] { return ThreadCount(first) >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(WaitForExit(StartService()), 0);
  EXPECT_GE(ThreadCount(first), 2u) << "the first copy still runs";
  kill(first, SIGTERM);
  EXPECT_EQ(WaitForExit(first), 0);
}

}  // namespace
