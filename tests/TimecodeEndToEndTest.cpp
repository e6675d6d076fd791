// Time code across real processes: `kernelhost` puts LTC on an input of a
// simulated interface on either bus, the settings service points the driver's
// reader at it from the interface's datastore, and the midi tool reads the
// running MIDI time code from "TessaroSyncMidiIn".

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "testing/KernelHostProcess.h"
#include "testing/ProgramRun.h"
#include "testing/RealTimeFloor.h"
#include "testing/RoadProcessors.h"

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

// The longest stretch of consecutive times each one cycle (two frames) after the last.
std::size_t LongestRun(const std::vector<long>& frames) {
  std::size_t longest = frames.empty() ? 0 : 1, run = longest;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    run = frames[i] - frames[i - 1] == 2 ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  return longest;
}

class TimecodeOnTheRig : public ::testing::TestWithParam<const char*> {};

// A hundred cycles (four seconds) in a row, each two frames after the last,
// show the code running without a gap. An interface may still lose input on a
// starved machine (the USB engine then restarts; the real-time tests watch
// that), so the run need not start with the first time; but no time ever
// goes back or runs ahead of the time code the interface sent. On USB the
// four seconds need the road's processors, one for each paced thread: on
// fewer it is skipped, as the USB minute checks are.
TEST_P(TimecodeOnTheRig, TheReaderFollowsTheDatastoreAndSendsTheRunningTimeCode) {
  constexpr std::size_t kRunCycles = 100;
  const tessaro_testing::RoadProcessors processors(tessaro_testing::kPacedThreadsOfTheRoad);
  if (const std::string why = processors.WhyTooFew();
      std::string(GetParam()) == tessaro_testing::kUsbInterface && !why.empty()) {
    GTEST_SKIP() << why;
  }
  platform::ScopedTestRoot root;
  tessaro_testing::KernelHostProcess host(tessaro_testing::BuiltKernelHost(), root.Path(), {GetParam()});
  ASSERT_TRUE(host.IsReady());
  FirstService services;
  const std::optional<NetIOService> service = services.Wait();
  ASSERT_TRUE(service);
  HTTPProxy::ClientProxy proxy(*service, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());
  RunningService settings;

  ASSERT_EQ("ok", host.Command("source 1 3 ltc 25 01:00:00:00"));
  const auto sourceStarted = std::chrono::steady_clock::now();
  // The reader's defaults (input 0, 30 fps following the signal) would read nothing here.
  EXPECT_EQ(Write(proxy, "smpte/enableautodetect", "0"), 204);
  EXPECT_EQ(Write(proxy, "smpte/format", "25:nondrop"), 204);
  EXPECT_EQ(Write(proxy, "smpte/channel", "3"), 204);

  tessaro_testing::ProgramRun mtc("tools/midi/midi", "mtc TessaroSyncMidiIn --seconds 90");
  ASSERT_TRUE(mtc.WaitFor("monitoring TessaroSyncMidiIn")) << mtc.Output();
  while (LongestRun(TimecodeFrames(mtc.Output())) < kRunCycles) {
    ASSERT_TRUE(mtc.WaitFor(" 25 fps")) << mtc.Output();
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sourceStarted).count();
  // Pulling the interface ends the tool.
  EXPECT_EQ("ok", host.Command("unplug 1"));
  EXPECT_EQ(0, mtc.Finish()) << mtc.Output();
  proxy.Close();
  services.EnableNotifications(false, nullptr);

  const auto frames = TimecodeFrames(mtc.Output());
  const long start = ((1L * 60) * 60) * kFramesPerSecond;  // 01:00:00:00
  const long sent = start + long((elapsed + 1) * kFramesPerSecond);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_GE(frames[i], start) << mtc.Output();
    EXPECT_LE(frames[i], sent) << "no further than the interface sent: " << mtc.Output();
    if (i > 0) {
      EXPECT_GT(frames[i], frames[i - 1]) << "in order: " << mtc.Output();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, TimecodeOnTheRig, ::testing::Values(tessaro_testing::kUsbInterface, "pcie"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Usb" : "PciExpress"); });

}  // namespace
