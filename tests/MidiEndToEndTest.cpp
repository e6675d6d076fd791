// The midi tool on the rig: the real kernel host with a simulated USB
// interface whose MIDI output loops back into its MIDI input, and the tool
// listing, monitoring and writing the driver's MIDI ports in processes of its own.

#include <gtest/gtest.h>

#include <string>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "tests/KernelHostProcess.h"
#include "tests/ProgramRun.h"

namespace {

using ToolRun = tessaro_testing::ProgramRun;

constexpr const char* kMidiTool = "tools/midi/midi";

class MidiOnTheRig : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{
      tessaro_testing::BuiltKernelHost(), root_.Path(), {tessaro_testing::kUsbInterface}};
};

TEST_F(MidiOnTheRig, ListsThePortsOfTheInterface) {
  ASSERT_TRUE(kernel_.IsReady());
  ToolRun list(kMidiTool, "list");
  ASSERT_EQ(0, list.Finish()) << list.Output();
  for (const char* line : {"1 TessaroMidiIn        in", "1 TessaroMidiOut       out", "1 TessaroSyncMidiIn    in"}) {
    EXPECT_NE(std::string::npos, list.Output().find(line)) << list.Output();
  }
}

TEST_F(MidiOnTheRig, BytesSentComeBackWholeAndInOrderToEveryMonitor) {
  ASSERT_TRUE(kernel_.IsReady());
  // Long enough for a loaded machine; the test waits for their end.
  ToolRun first(kMidiTool, "monitor TessaroMidiIn --seconds 10");
  ToolRun second(kMidiTool, "monitor TessaroMidiIn --seconds 10");
  ASSERT_TRUE(first.WaitFor("monitoring TessaroMidiIn")) << first.Output();
  ASSERT_TRUE(second.WaitFor("monitoring TessaroMidiIn")) << second.Output();

  std::string sysex = "F0";
  for (int i = 0; i < 1022; ++i) sysex += " " + std::to_string(10 + i % 40);
  sysex += " F7";
  ToolRun send(kMidiTool, "send TessaroMidiOut 90 3C 64 F8 B0 07 7F " + sysex + " 80 3C 00");
  ASSERT_EQ(0, send.Finish()) << send.Output();

  for (ToolRun* monitor : {&first, &second}) {
    ASSERT_TRUE(monitor->WaitFor("note-off ch1 60 0")) << monitor->Output();
    const std::string& out = monitor->Output();
    auto note = out.find("note-on ch1 60 100");
    auto clock = out.find("clock");
    auto control = out.find("control ch1 7 127");
    auto whole = out.find("sysex 1024 bytes: F0 10 11 12");
    ASSERT_NE(std::string::npos, note) << out;
    EXPECT_LT(note, clock) << out;
    EXPECT_LT(clock, control) << out;
    EXPECT_LT(control, whole) << out;
    EXPECT_EQ(std::string::npos, out.find("sysex", whole + 1)) << "one SysEx, unbroken";
  }
}

TEST_F(MidiOnTheRig, ASecondWriterIsRefusedAndPullingTheInterfaceEndsMonitors) {
  ASSERT_TRUE(kernel_.IsReady());
  ToolRun holder(kMidiTool, "monitor TessaroMidiOut --seconds 30");
  ASSERT_TRUE(holder.WaitFor("monitoring TessaroMidiOut")) << holder.Output();
  ToolRun refused(kMidiTool, "send TessaroMidiOut 90 3C 64");
  EXPECT_EQ(1, refused.Finish()) << refused.Output();
  EXPECT_NE(std::string::npos, refused.Output().find("open failed")) << refused.Output();

  ToolRun monitor(kMidiTool, "monitor TessaroMidiIn --seconds 30");
  ASSERT_TRUE(monitor.WaitFor("monitoring TessaroMidiIn")) << monitor.Output();
  ASSERT_EQ("ok", kernel_.Command("unplug 1"));
  EXPECT_EQ(0, monitor.Finish()) << monitor.Output();
  EXPECT_NE(std::string::npos, monitor.Output().find("port gone")) << monitor.Output();
  EXPECT_EQ(0, holder.Finish()) << holder.Output();
}

}  // namespace
