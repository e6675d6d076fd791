// The update-mode link against a scripted interface: what goes on the wire
// after each command, which packets answer a command, and which interfaces are
// never opened.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HTTPServer/Firmware/USBUpdaterService.h"
#include "HTTPServer/Firmware/tests/ScriptedUpdateDevice.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

using namespace scripted_update_device;

class UpdateModeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = Serve(device_);
    ASSERT_TRUE(listener_);
  }

  // EXPECT and not ASSERT, since ASSERT needs a function returning void; after a failed connect
  // the service is still handed back.
  std::unique_ptr<USBUpdaterService> Connected() {
    auto service = std::make_unique<USBUpdaterService>(kDevicePath);
    EXPECT_TRUE(service->Connect());
    return service;
  }

  platform::ScopedTestRoot root_;
  ScriptedDevice device_;
  // Declared after the device it serves, so that it is destroyed first: its handlers refer to the
  // device.
  std::unique_ptr<platform::ipc::DeviceListener> listener_;
};

// The second byte carries the error, 0 for none.
const Packet kAccepted{15, 0, 4, 100};

TEST_F(UpdateModeLink, ZeroLengthPacketFollowsOnlyCommandsOfWholePacketsBelowAFullChunk) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> wire;
  };
  // With 512-byte packets, 512 and 1024 end on a packet boundary and need the empty packet to show
  // their end; 12 and 4 end in a short packet. 4096, the full chunk, goes without one.
  const Case cases[] = {{512, {512, 0}}, {1024, {1024, 0}}, {4096, {4096}}, {12, {12}}, {4, {4}}};
  device_.Script(std::vector<std::vector<Packet>>(std::size(cases), {kAccepted}));
  auto service = Connected();
  std::vector<std::size_t> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<std::uint8_t> command(c.length, 0x5a);
    std::array<std::uint8_t, 4> answer{};
    EXPECT_TRUE(service->Command(command.data(), command.size(), answer));
    EXPECT_EQ(answer, (std::array<std::uint8_t, 4>{15, 0, 4, 100}));
    // The device's log runs on over the rounds, so the expected list grows too: after the second
    // command it is 512, 0, 1024, 0.
    expected.insert(expected.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(device_.Writes(), expected);
  }
}

TEST_F(UpdateModeLink, OnlyAFourBytePacketAnswersACommand) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    bool answered;
    std::uint8_t errorByte;
  };
  // 7 is the device's own error passed on; 1 is what the link reports when no usable answer came.
  // In the last case the 3-byte packet is skipped and the one after it decides.
  const Case cases[] = {
      {"accepted", {kAccepted}, true, 0},
      {"device error", {{14, 7, 0, 0}}, false, 7},
      {"3 bytes", {{15, 0, 4}}, false, 1},
      {"8 bytes", {{15, 0, 4, 100, 0, 0, 0, 0}}, false, 1},
      {"3 bytes, then 4", {{15, 0, 4}, {15, 0, 2, 50}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.Script({c.packets});
    auto service = std::make_unique<USBUpdaterService>(kDevicePath);
    ASSERT_TRUE(service->Connect());
    const std::uint8_t status[4] = {15, 0, 0, 0};
    // Filled with 0xee so that a 0 or 1 in the error byte must have been put there by Command.
    std::array<std::uint8_t, 4> answer{0xee, 0xee, 0xee, 0xee};
    EXPECT_EQ(service->Command(status, sizeof status, answer), c.answered);
    EXPECT_EQ(answer[1], c.errorByte);
    if (c.answered) {
      EXPECT_EQ(Packet(answer.begin(), answer.end()), c.packets.back());
    }
  }
}

TEST_F(UpdateModeLink, AfterALostAnswerLaterCommandsFailWithoutTakingTheLateOne) {
  device_.Script({{}});  // the first command goes unanswered
  auto service = Connected();
  const std::uint8_t status[4] = {15, 0, 0, 0};
  std::array<std::uint8_t, 4> answer{};
  EXPECT_FALSE(service->Command(status, sizeof status, answer));
  EXPECT_EQ(answer[1], 1);
  // The answer comes late: nothing may take it for the next command's.
  device_.Send(kAccepted);
  EXPECT_FALSE(service->Command(status, sizeof status, answer));
  EXPECT_EQ(answer[1], 1);
  // One write in all: the second command failed before sending anything, as the link takes no more
  // commands once an answer is lost.
  EXPECT_EQ(device_.Writes(), std::vector<std::size_t>{4});
}

TEST_F(UpdateModeLink, InterfaceWithoutModelOrIdentifierIsNeverOpened) {
  struct Case {
    const char* name;
    std::map<std::uint8_t, std::u16string> strings;
  };
  const Case cases[] = {
      {"empty model", {{2, u""}, {3, u"AB12CD"}}},
      {"empty identifier", {{2, u"Quvo Tessaro 8"}, {3, u""}}},
      {"unreadable model", {{3, u"AB12CD"}}},
      {"unreadable identifier", {{2, u"Quvo Tessaro 8"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the service connects. An index left out of the map makes the device fail the
    // descriptor request, which gives the unreadable cases.
    device_.strings = c.strings;
    USBUpdaterService service(kDevicePath);
    EXPECT_FALSE(service.Connect());
    EXPECT_FALSE(service.Opened());
    // A command on the closed link fails at once and writes nothing.
    const std::uint8_t status[4] = {15, 0, 0, 0};
    std::array<std::uint8_t, 4> answer{};
    EXPECT_FALSE(service.Command(status, sizeof status, answer));
    EXPECT_EQ(answer[1], 1);
    EXPECT_TRUE(device_.Writes().empty());
  }
}

TEST_F(UpdateModeLink, IdentifierIsReadInLowerCaseAsInterfacesAreListed) {
  auto service = Connected();
  // Only the identifier is put in lower case; the model keeps its letters as the device sent them.
  EXPECT_EQ(service->Uid(), "ab12cd");
  EXPECT_EQ(service->ModelName(), "Quvo Tessaro 8");
}

}  // namespace
