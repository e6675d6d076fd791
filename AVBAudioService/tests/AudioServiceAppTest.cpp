#include "AVBAudioService/AudioServiceApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "AVBAudioService/tests/FakeKernelClient.h"
#include "AVBAudioService/tests/ServiceProcess.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/sync/NamedMutex.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"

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
  // The first copy holds the name once it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool running = false;
  while (!running && std::chrono::steady_clock::now() < deadline) {
    HANDLE probe = CreateMutexW(nullptr, FALSE, u"TessaroAudioService");
    running = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(running);
  EXPECT_EQ(WaitForExit(StartService()), 0);
  kill(first, SIGTERM);
  EXPECT_EQ(WaitForExit(first), 0);
}

}  // namespace
