// Time code across real processes: `kernelhost` puts LTC on an input of a
// simulated PCI Express interface, the settings service points the driver's
// reader at it from the interface's datastore, and the midi tool reads the
// running MIDI time code from "TessaroSyncMidiIn".

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "AVBAudioService/tests/FirstService.h"
#include "AVBAudioService/tests/ServiceProcess.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/testing/ClientProxy.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "tests/KernelHostProcess.h"
#include "tests/ProgramRun.h"

namespace {

constexpr int kFramesPerSecond = 25;

int Write(HTTPProxy::DeviceProxy& proxy, const std::string& path, const std::string& value) {
  auto handler = proxy.Forwarder()->Handle(HTTP::Request{
      "POST", "/datastore/" + path, {}, {{HTTPProxy::kDatastorePasswordHeader, HTTPProxy::DatastorePassword()}}});
  handler->HandleField(HTTPProxy::kDatastoreValueField, HTTPProxy::DatastoreValueJson(value));
  HTTP::Response response = handler->Finish();
  if (response.body) quvo::ReadAll(*response.body);
  return response.status;
}

// The frames since midnight of each time `midi mtc` printed ("  0.080000  01:00:02:10 25 fps").
std::vector<long> TimecodeFrames(const std::string& output) {
  std::vector<long> frames;
  std::istringstream text(output);
  std::string line;
  while (std::getline(text, line)) {
    double time;
    unsigned h, m, s, f;
    char rate[16];
    if (std::sscanf(line.c_str(), "%lf %u:%u:%u:%u %15s fps", &time, &h, &m, &s, &f, rate) != 6) continue;
    if (std::string(rate) != "25") {
      ADD_FAILURE() << "rate: " << line;
      continue;
    }
    frames.push_back(((long(h) * 60 + m) * 60 + s) * kFramesPerSecond + f);
  }
  return frames;
}

TEST(TimecodeEndToEndTest, TheReaderFollowsTheDatastoreAndSendsTheRunningTimeCode) {
  platform::ScopedTestRoot root;
  tessaro_testing::KernelHostProcess host(tessaro_testing::BuiltKernelHost(), root.Path(), {"pcie"});
  ASSERT_TRUE(host.IsReady());
  FirstService services;
  const std::optional<NetIOService> service = services.Wait();
  ASSERT_TRUE(service);
  HTTPProxy::ClientProxy proxy(*service, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());
  RunningService settings;

  ASSERT_EQ("ok", host.Command("source 1 3 ltc 25 01:00:00:00"));
  // The reader's defaults (input 0, 30 fps following the signal) would read nothing here.
  EXPECT_EQ(Write(proxy, "smpte/enableautodetect", "0"), 204);
  EXPECT_EQ(Write(proxy, "smpte/format", "25:nondrop"), 204);
  EXPECT_EQ(Write(proxy, "smpte/channel", "3"), 204);

  tessaro_testing::ProgramRun mtc("tools/midi/midi", "mtc TessaroSyncMidiIn --seconds 30");
  ASSERT_TRUE(mtc.WaitFor("monitoring TessaroSyncMidiIn")) << mtc.Output();
  // Each time takes a cycle of two frames; a dozen show the code running.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(mtc.WaitFor(" 25 fps")) << mtc.Output();
  proxy.Close();
  services.EnableNotifications(false, nullptr);

  const auto frames = TimecodeFrames(mtc.Output());
  ASSERT_GE(frames.size(), 12u) << mtc.Output();
  const long start = ((1L * 60) * 60) * kFramesPerSecond;  // 01:00:00:00
  EXPECT_GE(frames.front(), start) << mtc.Output();
  EXPECT_LT(frames.front(), start + 60 * kFramesPerSecond) << "within a minute of the start: " << mtc.Output();
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i] - frames[i - 1], 2) << mtc.Output();
}

}  // namespace
