// The update-mode link against a scripted interface served in this process on
// a device socket: what goes on the wire after each command, which packets
// answer a command, and which interfaces are never opened.

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HTTPServer/Firmware/USBUpdaterService.h"
#include "platform/base/NtStatus.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/DeviceListener.h"
#include "platform/ipc/ObjectNames.h"
#include "platform/winusb/WinUsbProtocol.h"

namespace {

namespace winusb = platform::winusb;
using platform::ipc::DeviceCaller;
using platform::ipc::DeviceReply;
using platform::ipc::DeviceRequest;
using Packet = std::vector<std::uint8_t>;

constexpr char kDeviceName[] = "ScriptedUpdateDevice";
const std::string kDevicePath = std::string("\\\\.\\") + kDeviceName;
constexpr std::uint8_t kInPipe = 0x81;
constexpr std::uint8_t kOutPipe = 0x02;

std::vector<std::byte> Bytes(const void* data, std::size_t length) {
  const auto* first = static_cast<const std::byte*>(data);
  return {first, first + length};
}

// The interface's side: its strings, the lengths of the transfers written to
// its OUT pipe (0 for a zero-length packet), and the packets it answers each
// command with.
class ScriptedDevice {
 public:
  std::map<std::uint8_t, std::u16string> strings{{2, u"Quvo Tessaro 8"}, {3, u"AB12CD"}};

  // The packets answering each command written from now on, in order; a
  // command past the list gets none.
  void Script(std::vector<std::vector<Packet>> answers) {
    std::lock_guard guard(mutex_);
    answers_ = std::move(answers);
    writes_.clear();
    commands_ = 0;
    pending_.clear();
  }

  std::vector<std::size_t> Writes() {
    std::lock_guard guard(mutex_);
    return writes_;
  }

  // Queues a packet on the IN pipe outside any command.
  void Send(Packet packet) {
    std::lock_guard guard(mutex_);
    pending_.push_back(std::move(packet));
    changed_.notify_all();
  }

  DeviceReply Control(const DeviceRequest& request, const DeviceCaller& caller) {
    std::vector<std::byte> input(request.inputLength);
    if (request.inlineRecord) {
      input = *request.inlineRecord;
    } else if (!caller.memory.Read(request.inputAddress, input)) {
      return {STATUS_INVALID_USER_BUFFER, 0, {}, {}};
    }
    switch (request.ioControlCode) {
      case winusb::kIoctlDevicePath: {
        const std::u16string path(kDevicePath.begin(), kDevicePath.end());
        return Reply(Bytes(path.data(), path.size() * sizeof(char16_t)));
      }
      case winusb::kIoctlQueryInterface: {
        winusb::InterfaceRecord record{};
        record.pipeCount = 2;
        record.pipes[0] = {kInPipe, UsbdPipeTypeBulk, 512, 0, {}};
        record.pipes[1] = {kOutPipe, UsbdPipeTypeBulk, 512, 0, {}};
        return Reply(Bytes(&record, sizeof record));
      }
      case winusb::kIoctlGetDescriptor: {
        winusb::DescriptorRequest descriptor{};
        std::memcpy(&descriptor, input.data(), sizeof descriptor);
        auto text = strings.find(descriptor.index);
        if (text == strings.end()) return {STATUS_UNSUCCESSFUL, 0, {}, {}};
        std::vector<std::byte> bytes{std::byte(2 + 2 * text->second.size()), std::byte(3)};
        const auto units = Bytes(text->second.data(), text->second.size() * sizeof(char16_t));
        bytes.insert(bytes.end(), units.begin(), units.end());
        return Reply(bytes);
      }
      case winusb::kIoctlWritePipe: {
        winusb::WriteRequest write{};
        std::memcpy(&write, input.data(), sizeof write);
        Written(write.length);
        return {STATUS_SUCCESS, write.length, {}, {}};
      }
      case winusb::kIoctlReadPipe: {
        winusb::ReadRequest read{};
        std::memcpy(&read, input.data(), sizeof read);
        return Read(read.timeoutMilliseconds);
      }
    }
    return {STATUS_INVALID_DEVICE_REQUEST, 0, {}, {}};
  }

 private:
  static DeviceReply Reply(std::vector<std::byte> output) {
    const std::uint64_t size = output.size();
    return {STATUS_SUCCESS, size, std::move(output), {}};
  }

  void Written(std::size_t length) {
    std::lock_guard guard(mutex_);
    writes_.push_back(length);
    if (length == 0) return;
    if (commands_ < answers_.size()) {
      for (const Packet& packet : answers_[commands_]) pending_.push_back(packet);
    }
    ++commands_;
    changed_.notify_all();
  }

  DeviceReply Read(std::uint32_t timeoutMilliseconds) {
    std::unique_lock guard(mutex_);
    if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds), [&] { return !pending_.empty(); })) {
      return {STATUS_IO_TIMEOUT, 0, {}, {}};
    }
    Packet packet = std::move(pending_.front());
    pending_.pop_front();
    return Reply(Bytes(packet.data(), packet.size()));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Packet>> answers_;
  std::vector<std::size_t> writes_;
  std::size_t commands_ = 0;
  std::deque<Packet> pending_;
};

class DeviceFile : public platform::ipc::DeviceFileHandler {
 public:
  DeviceFile(ScriptedDevice& device, const DeviceCaller& caller) : device_(device), caller_(caller) {}
  DeviceReply HandleRequest(const DeviceRequest& request) override {
    if (request.kind != platform::ipc::RequestKind::kDeviceControl) return {};
    return device_.Control(request, caller_);
  }

 private:
  ScriptedDevice& device_;
  DeviceCaller caller_;
};

class UpdateModeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = platform::ipc::DeviceListener::Start(
        platform::ipc::DeviceSocketPath(kDeviceName),
        [this](const DeviceCaller& caller) { return std::make_unique<DeviceFile>(device_, caller); });
    ASSERT_TRUE(listener_);
  }

  std::unique_ptr<USBUpdaterService> Connected() {
    auto service = std::make_unique<USBUpdaterService>(kDevicePath);
    EXPECT_TRUE(service->Connect());
    return service;
  }

  platform::ScopedTestRoot root_;
  ScriptedDevice device_;
  std::unique_ptr<platform::ipc::DeviceListener> listener_;
};

const Packet kAccepted{15, 0, 4, 100};

TEST_F(UpdateModeLink, ZeroLengthPacketFollowsOnlyCommandsOfWholePacketsBelowAFullChunk) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> wire;
  };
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
    std::array<std::uint8_t, 4> answer{0xee, 0xee, 0xee, 0xee};
    EXPECT_EQ(service->Command(status, sizeof status, answer), c.answered);
    EXPECT_EQ(answer[1], c.errorByte);
    if (c.answered) EXPECT_EQ(Packet(answer.begin(), answer.end()), c.packets.back());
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
  EXPECT_EQ(service->Uid(), "ab12cd");
  EXPECT_EQ(service->ModelName(), "Quvo Tessaro 8");
}

}  // namespace
