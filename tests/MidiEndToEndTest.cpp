// The midi tool on the rig: the real kernel host with a simulated interface on
// either bus whose MIDI output loops back into its MIDI input (or whose
// generator feeds it, or which takes its output slowly), and the tool listing,
// monitoring and writing the driver's MIDI ports in processes of its own.

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/portcls/MidiClient.h"
#include "testing/KernelHostProcess.h"
#include "testing/ProgramRun.h"

namespace {

using ToolRun = tessaro_testing::ProgramRun;
namespace endpoint = platform::portcls::endpoint;

constexpr const char* kMidiTool = "tools/midi/midi";

// The monitor's lines: the time in seconds, then the message.
struct MonitorLine {
  double time;
  std::string message;
};

std::vector<MonitorLine> MonitorLines(const std::string& output) {
  std::vector<MonitorLine> lines;
  std::istringstream text(output);
  std::string line;
  while (std::getline(text, line)) {
    char* end = nullptr;
    const double time = std::strtod(line.c_str(), &end);
    if (end == line.c_str() || std::string(end).rfind("  ", 0) != 0) continue;
    lines.push_back({time, std::string(end + 2)});
  }
  return lines;
}

class MidiOnTheRig : public ::testing::TestWithParam<const char*> {
 protected:
  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{tessaro_testing::BuiltKernelHost(), root_.Path(), {GetParam()}};
};

TEST_P(MidiOnTheRig, ListsThePortsOfTheInterface) {
  ASSERT_TRUE(kernel_.IsReady());
  ToolRun list(kMidiTool, "list");
  ASSERT_EQ(0, list.Finish()) << list.Output();
  for (const char* line : {"1 TessaroMidiIn        in", "1 TessaroMidiOut       out", "1 TessaroSyncMidiIn    in"}) {
    EXPECT_NE(std::string::npos, list.Output().find(line)) << list.Output();
  }
}

TEST_P(MidiOnTheRig, BytesSentComeBackWholeAndInOrderToEveryMonitor) {
  ASSERT_TRUE(kernel_.IsReady());
  // Long enough for a loaded machine; pulling the interface ends them sooner.
  ToolRun first(kMidiTool, "monitor TessaroMidiIn --seconds 60");
  ToolRun second(kMidiTool, "monitor TessaroMidiIn --seconds 60");
  ASSERT_TRUE(first.WaitFor("monitoring TessaroMidiIn")) << first.Output();
  ASSERT_TRUE(second.WaitFor("monitoring TessaroMidiIn")) << second.Output();

  ToolRun single(kMidiTool, "send TessaroMidiOut 90 3C 64");
  ASSERT_EQ(0, single.Finish()) << single.Output();
  std::string sysex = "F0";
  for (int i = 0; i < 1022; ++i) sysex += " " + std::to_string(10 + i % 40);
  sysex += " F7";
  ToolRun send(kMidiTool, "send TessaroMidiOut B0 07 7F F8 " + sysex + " 80 3C 00");
  ASSERT_EQ(0, send.Finish()) << send.Output();

  for (ToolRun* monitor : {&first, &second}) ASSERT_TRUE(monitor->WaitFor("note-off ch1 60 0")) << monitor->Output();
  ASSERT_EQ("ok", kernel_.Command("unplug 1"));
  for (ToolRun* monitor : {&first, &second}) {
    EXPECT_EQ(0, monitor->Finish());
    const std::string& out = monitor->Output();
    auto note = out.find("note-on ch1 60 100");
    auto control = out.find("control ch1 7 127");
    auto clock = out.find("clock");
    auto whole = out.find("sysex 1024 bytes: F0 10 11 12");
    ASSERT_NE(std::string::npos, note) << out;
    EXPECT_LT(note, control) << out;
    EXPECT_LT(control, clock) << out;
    EXPECT_LT(clock, whole) << out;
    EXPECT_EQ(std::string::npos, out.find("sysex", whole + 1)) << "one SysEx, unbroken";
  }
}

TEST_P(MidiOnTheRig, ASlowInterfaceHoldsTheDriverBackAndEveryMessageComesBackOnceInOrder) {
  ASSERT_TRUE(kernel_.IsReady());
  // On USB the interface holds each transfer as long as it likes; over PCI
  // Express nothing can push back, and the driver's pacing is what it keeps up with.
  const int paceMs = std::strcmp(GetParam(), "pcie") == 0 ? 1 : 3;
  ASSERT_EQ("ok", kernel_.Command("midi 1 slow " + std::to_string(paceMs)));
  ToolRun monitor(kMidiTool, "monitor TessaroMidiIn --seconds 60");
  ASSERT_TRUE(monitor.WaitFor("monitoring TessaroMidiIn")) << monitor.Output();

  // Far more than the driver may have on its way at once: it holds packets back.
  constexpr int kMessages = 200;
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; i < kMessages; ++i) {
    const int note = i % 128, velocity = 1 + i / 128;
    char message[16];
    std::snprintf(message, sizeof message, "90 %02X %02X ", note, velocity);
    bytes += message;
    expected.push_back("note-on ch1 " + std::to_string(note) + " " + std::to_string(velocity));
  }
  ToolRun send(kMidiTool, "send TessaroMidiOut " + bytes);
  ASSERT_EQ(0, send.Finish()) << send.Output();
  ASSERT_TRUE(monitor.WaitFor(expected.back())) << monitor.Output();
  ASSERT_EQ("ok", kernel_.Command("unplug 1"));
  EXPECT_EQ(0, monitor.Finish());

  const auto lines = MonitorLines(monitor.Output());
  std::vector<std::string> received;
  for (const auto& line : lines) received.push_back(line.message);
  EXPECT_EQ(received, expected) << "each message once, in order";
  ASSERT_EQ(lines.size(), expected.size());
  // The interface keeps its pace from its first take on, so a first take a
  // scheduling delay late shortens the span by that delay (12 ms seen with
  // the tests of a whole run beside it); unpaced, all of them would come back
  // within a few milliseconds.
  constexpr double kFirstTakeLatenessSeconds = 0.050;
  EXPECT_GE(lines.back().time - lines.front().time, (kMessages - 1) * paceMs / 1000.0 - kFirstTakeLatenessSeconds)
      << "the interface took them no faster than its pace";
}

TEST_P(MidiOnTheRig, AReaderThatFallsBehindStillGetsEveryMessageWholeAndInOrder) {
  ASSERT_TRUE(kernel_.IsReady());
  std::unique_ptr<endpoint::MidiConnection> in, out;
  ASSERT_TRUE(NT_SUCCESS(endpoint::MidiConnection::Open("TessaroMidiIn", 1, &in)));
  ASSERT_TRUE(NT_SUCCESS(endpoint::MidiConnection::Open("TessaroMidiOut", 1, &out)));
  // Each message comes back as a read of its own: far more than the socket
  // holds before the reader starts, so the host must wait for it part-way.
  constexpr int kMessages = 2000;
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < kMessages; ++i) {
    sent.insert(sent.end(), {0x90, std::uint8_t(i % 128), std::uint8_t(1 + i / 128)});
  }
  ASSERT_TRUE(NT_SUCCESS(out->Write(sent)));

  // Running status may leave out repeated note-on bytes: compare the data bytes.
  std::vector<std::uint8_t> expected, received;
  for (std::uint8_t byte : sent) {
    if (byte != 0x90) expected.push_back(byte);
  }
  while (received.size() < expected.size()) {
    endpoint::MidiBytes bytes;
    ASSERT_TRUE(NT_SUCCESS(in->Receive(std::chrono::seconds(20), &bytes))) << received.size();
    for (std::uint8_t byte : bytes.bytes) {
      if (byte != 0x90) received.push_back(byte);
    }
  }
  EXPECT_EQ(received, expected);
}

TEST_P(MidiOnTheRig, TheGeneratorsMessagesReachTheMonitorWithTheirTimes) {
  ASSERT_TRUE(kernel_.IsReady());
  ToolRun monitor(kMidiTool, "monitor TessaroMidiIn --seconds 60");
  ASSERT_TRUE(monitor.WaitFor("monitoring TessaroMidiIn")) << monitor.Output();
  ASSERT_EQ("ok", kernel_.Command("midi 1 generate notes 10 control 5 clock 300 sysex 4 1024"));
  // A second SysEx means a whole first one, and time enough for every kind.
  ASSERT_TRUE(monitor.WaitFor("sysex 1024 bytes: F0 7D 01 02")) << monitor.Output();
  ASSERT_EQ("ok", kernel_.Command("midi 1 off"));
  // What came after the second SysEx counts too; pulling the interface ends the monitor.
  ASSERT_EQ("ok", kernel_.Command("unplug 1"));
  EXPECT_EQ(0, monitor.Finish());

  const auto lines = MonitorLines(monitor.Output());
  ASSERT_FALSE(lines.empty()) << monitor.Output();
  int notesOn = 0, notesOff = 0, controls = 0, clocks = 0, sysex = 0;
  std::string sounding;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& message = lines[i].message;
    if (i > 0) {
      EXPECT_GE(lines[i].time, lines[i - 1].time) << message;
    }
    if (message.rfind("note-on ch1 ", 0) == 0) {
      EXPECT_EQ(sounding, "") << "a note ends before the next begins";
      sounding = message.substr(12, 2);
      ++notesOn;
    } else if (message.rfind("note-off ch1 ", 0) == 0) {
      EXPECT_EQ(message.substr(13, 2), sounding);
      sounding.clear();
      ++notesOff;
    } else if (message.rfind("control ch1 7 ", 0) == 0) {
      ++controls;
    } else if (message == "clock") {
      ++clocks;
    } else if (message.rfind("sysex 1024 bytes: F0 7D ", 0) == 0) {
      ++sysex;
    } else {
      ADD_FAILURE() << "not from the generator: " << message;
    }
  }
  EXPECT_GT(notesOn, 0);
  EXPECT_GT(notesOff, 0);
  EXPECT_GT(controls, 0);
  EXPECT_GT(clocks, notesOn) << "clock runs at 120 a second, notes at 10";
  EXPECT_GE(sysex, 2);
  // The second SysEx left a quarter of a second after the first: the times show it.
  EXPECT_GT(lines.back().time - lines.front().time, 0.2);
}

TEST_P(MidiOnTheRig, ASecondWriterIsRefusedAndPullingTheInterfaceEndsMonitors) {
  ASSERT_TRUE(kernel_.IsReady());
  std::unique_ptr<endpoint::MidiConnection> holder;
  ASSERT_EQ(STATUS_SUCCESS, endpoint::MidiConnection::Open("TessaroMidiOut", 1, &holder));
  ToolRun refused(kMidiTool, "send TessaroMidiOut 90 3C 64");
  EXPECT_EQ(1, refused.Finish()) << refused.Output();
  EXPECT_NE(std::string::npos,
            refused.Output().find("cannot open TessaroMidiOut: another program writes to it (one writer at a time)"))
      << refused.Output();
  ToolRun wrongWay(kMidiTool, "monitor TessaroMidiOut --seconds 30");
  EXPECT_EQ(1, wrongWay.Finish()) << wrongWay.Output();
  EXPECT_NE(std::string::npos, wrongWay.Output().find("TessaroMidiOut is an output port; monitor and mtc read an "
                                                      "input port (in)"))
      << wrongWay.Output();

  ToolRun monitor(kMidiTool, "monitor TessaroMidiIn --seconds 30");
  ASSERT_TRUE(monitor.WaitFor("monitoring TessaroMidiIn")) << monitor.Output();
  ASSERT_EQ("ok", kernel_.Command("unplug 1"));
  EXPECT_EQ(0, monitor.Finish()) << monitor.Output();
  EXPECT_NE(std::string::npos, monitor.Output().find("port gone")) << monitor.Output();
}

// How many threads of process `pid` run first-in-first-out at `priority`
// (any real-time priority when none is given).
std::size_t RealTimeThreads(pid_t pid, std::optional<int> priority = std::nullopt) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const pid_t tid = std::stoi(task.path().filename());
    sched_param parameter{};
    if (sched_getscheduler(tid) != SCHED_FIFO || sched_getparam(tid, &parameter) != 0) continue;
    count += !priority || parameter.sched_priority == *priority;
  }
  return count;
}

// A program's MIDI requests wait for no ordinary thread of the kernel host,
// as a driver serves them in the time-critical thread of the service that
// makes them.
class MidiConnections : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{tessaro_testing::BuiltKernelHost(), root_.Path(),
                                             {tessaro_testing::kUsbInterface}};
};

TEST_F(MidiConnections, AreServedAtTheLevelOfTheSystemsMidiService) {
  ASSERT_TRUE(kernel_.IsReady());
  if (RealTimeThreads(kernel_.Pid()) == 0) GTEST_SKIP() << "the kernel host may not use real-time scheduling here";
  const int level = sched_get_priority_min(SCHED_FIFO) + endpoint::kMidiRealTimeLevel;
  const std::size_t before = RealTimeThreads(kernel_.Pid(), level);
  std::unique_ptr<endpoint::MidiConnection> in, out;
  ASSERT_EQ(STATUS_SUCCESS, endpoint::MidiConnection::Open("TessaroMidiIn", 1, &in));
  ASSERT_EQ(STATUS_SUCCESS, endpoint::MidiConnection::Open("TessaroMidiOut", 1, &out));
  EXPECT_EQ(RealTimeThreads(kernel_.Pid(), level), before + 2);
}

// The host reads ahead of the request it serves: requests that came in one
// piece are each answered, none left waiting for more to arrive.
TEST_F(MidiConnections, RequestsSentTogetherAreEachAnswered) {
  ASSERT_TRUE(kernel_.IsReady());
  platform::FileDescriptor socket = platform::ipc::ConnectUnixSocket(endpoint::SocketPath());
  ASSERT_TRUE(socket.IsValid());
  const endpoint::RequestHeader requests[] = {{endpoint::kMidiList, 0}, {endpoint::kMidiList, 0}};
  ASSERT_TRUE(platform::ipc::SendAll(socket.Get(), std::as_bytes(std::span(requests))));
  for (int reply = 0; reply < 2; ++reply) {
    pollfd ready{socket.Get(), POLLIN, 0};
    ASSERT_EQ(1, poll(&ready, 1, 5000)) << "no answer to request " << reply + 1;
    endpoint::ReplyHeader header;
    ASSERT_TRUE(platform::ipc::ReceiveExact(socket.Get(), std::as_writable_bytes(std::span(&header, 1))));
    EXPECT_EQ(STATUS_SUCCESS, header.status);
    std::vector<std::byte> entries(header.length);
    ASSERT_TRUE(platform::ipc::ReceiveExact(socket.Get(), entries));
    EXPECT_EQ(3 * sizeof(endpoint::MidiEntry), entries.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, MidiOnTheRig, ::testing::Values(tessaro_testing::kUsbInterface, "pcie"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Usb" : "PciExpress"); });

}  // namespace
