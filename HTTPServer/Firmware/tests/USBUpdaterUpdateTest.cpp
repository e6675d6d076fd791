// Starting updates through the process-wide updater, with one scripted
// interface in update mode: which uploads start, and what the interface sees.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "HTTPServer/Firmware/FirmwareImage.h"
#include "HTTPServer/Firmware/USBUpdaterImpl.h"
#include "HTTPServer/Firmware/tests/ScriptedUpdateDevice.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryString.h"
#include "platform/setupapi/DeviceInterfaceKeys.h"
#include "tools/firmware-image/ImageSigning.h"

namespace {

using namespace scripted_update_device;

const std::string kModel = "Quvo Tessaro 8";
const std::string kUid = "ab12cd";

// Counts the updater's reports that an interface came or went.
class Changes {
 public:
  explicit Changes(WorkLoop* loop) { item_.Init(loop, &Changes::Callback, this); }
  WorkItem* Item() { return &item_; }
  void WaitFor(int count) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return count_ >= count; });
  }

 private:
  static void Callback(WorkLoopItem*, void* context) {
    auto* self = static_cast<Changes*>(context);
    std::lock_guard guard(self->mutex_);
    ++self->count_;
    self->changed_.notify_all();
  }

  WorkItem item_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

std::string InterfaceKey() {
  return platform::registry::JoinKeyPath(
      platform::setupapi::InterfaceClassKey(USBUpdater::kUpdateModeInterfaceClass), "0001");
}

void RegisterInterface() {
  platform::registry::RegistryStore store;
  ASSERT_TRUE(store.CreateKey(InterfaceKey()));
  ASSERT_TRUE(store.SetValue(InterfaceKey(), platform::setupapi::kDevicePathValue,
                             platform::registry::StringValue(std::u16string(kDevicePath.begin(), kDevicePath.end()))));
}

// An image for the interface's model, signed with a key made now that the
// service is set to trust.
std::string TrustedImage() {
  const firmware_image::KeyPair keys = firmware_image::GenerateKeyPair();
  platform::registry::RegistryStore store;
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvo\\Tessaro";
  EXPECT_TRUE(store.CreateKey(key));
  EXPECT_TRUE(store.SetValue(key, "FirmwarePublicKey",
                             platform::registry::StringValue(std::u16string(keys.publicPem.begin(), keys.publicPem.end()))));
  std::string payload = kModel + std::string(1000, 'p');
  const std::string image = firmware_image::SignPayload(keys.privatePem, payload).value();
  EXPECT_TRUE(VerifyImageSignature(image));
  return image;
}

bool Untouched(const USBUpdater::Completion& completion) {
  return completion->get_future().wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

// One scripted interface registered in update mode, and the updater started
// on a loop of its own that has found it.
class USBUpdaterUpdateTest : public ::testing::Test {
 protected:
  void StartWith(const std::vector<std::vector<Packet>>& answers) {
    device_.Script(answers);
    listener_ = Serve(device_);
    ASSERT_TRUE(listener_);
    RegisterInterface();
    loopThread_.Start();
    loop_ = loopThread_.WaitForLoop();
    ASSERT_NE(loop_, nullptr);
    changes_ = std::make_unique<Changes>(loop_);
    ASSERT_EQ(USBUpdater::Start(loop_, changes_->Item()), USBUpdater::kSuccess);
    changes_->WaitFor(1);
  }

  platform::ScopedTestRoot root_;
  ScriptedDevice device_;
  std::unique_ptr<platform::ipc::DeviceListener> listener_;
  WorkLoopThread loopThread_;
  WorkLoop* loop_ = nullptr;
  std::unique_ptr<Changes> changes_;
};

TEST_F(USBUpdaterUpdateTest, OneUpdatePerInterfaceWhileItIsInUpdateMode) {
  const std::string image = TrustedImage();
  // Prepare, the data chunk, the empty chunk, then one status: success.
  StartWith(std::vector<std::vector<Packet>>(4, {{15, 0, 4, 100}}));
  ASSERT_EQ(USBUpdater::IsUpdateDevice(kUid), USBUpdater::kSuccess);

  // A good image for an identifier no interface has starts nothing.
  auto unknown = std::make_shared<std::promise<USBUpdater::Error>>();
  EXPECT_EQ(USBUpdater::Update("ffff00", image, unknown), USBUpdater::kNotFound);
  EXPECT_TRUE(Untouched(unknown));
  EXPECT_TRUE(device_.Writes().empty());

  // Two uploads at once: exactly one starts.
  std::latch together(2);
  std::vector<USBUpdater::Completion> completions{std::make_shared<std::promise<USBUpdater::Error>>(),
                                                  std::make_shared<std::promise<USBUpdater::Error>>()};
  std::vector<USBUpdater::Error> results(2);
  {
    std::vector<std::jthread> uploads;
    for (std::size_t index = 0; index < 2; ++index) {
      uploads.emplace_back([&, index] {
        together.arrive_and_wait();
        results[index] = USBUpdater::Update(kUid, image, completions[index]);
      });
    }
  }
  // The other is told an update is under way, unless the first has ended already.
  const std::size_t first = results[0] == USBUpdater::kSuccess ? 0 : 1;
  EXPECT_EQ(results[first], USBUpdater::kSuccess);
  EXPECT_TRUE(results[1 - first] == USBUpdater::kInProgress || results[1 - first] == USBUpdater::kFailed)
      << results[1 - first];
  const std::size_t started = results[0] == USBUpdater::kSuccess ? 0 : 1;
  EXPECT_TRUE(Untouched(completions[1 - started]));
  EXPECT_EQ(completions[started]->get_future().get(), USBUpdater::kSuccess);
  const std::size_t dataChunk = 8 + image.size();
  EXPECT_EQ(device_.Writes(), (std::vector<std::size_t>{12, dataChunk, 8, 4}));
  USBUpdater::Progress progress;
  ASSERT_EQ(USBUpdater::GetProgress(kUid, progress), USBUpdater::kSuccess);
  EXPECT_EQ(progress.op, "Success");

  // After its update the interface takes no other while it stays.
  auto again = std::make_shared<std::promise<USBUpdater::Error>>();
  EXPECT_EQ(USBUpdater::Update(kUid, image, again), USBUpdater::kFailed);
  EXPECT_TRUE(Untouched(again));

  // Once it has left update mode it is unknown.
  {
    platform::registry::RegistryStore store;
    ASSERT_TRUE(store.DeleteKey(InterfaceKey()));
  }
  ASSERT_EQ(USBUpdater::Rescan(), USBUpdater::kSuccess);
  changes_->WaitFor(2);
  auto gone = std::make_shared<std::promise<USBUpdater::Error>>();
  EXPECT_EQ(USBUpdater::Update(kUid, image, gone), USBUpdater::kNotFound);
  EXPECT_TRUE(Untouched(gone));
  EXPECT_EQ(USBUpdater::IsUpdateDevice(kUid), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::GetDeviceUids(), "");
  EXPECT_EQ(device_.Writes().size(), 4u);
  USBUpdater::Stop(loop_);
}

// The service stopping in the middle of an update: the update fails, its
// thread ends and the link closes before Stop returns, long before the
// update's own deadline.
TEST_F(USBUpdaterUpdateTest, StoppingEndsAnUpdateUnderWay) {
  const std::string image = TrustedImage();
  // Prepare, the data chunk and the empty chunk accepted, then verifying for ever.
  std::vector<std::vector<Packet>> answers(3, {{14, 0, 0, 0}});
  answers.resize(1000, {{15, 0, 1, 10}});
  StartWith(answers);
  auto completion = std::make_shared<std::promise<USBUpdater::Error>>();
  ASSERT_EQ(USBUpdater::Update(kUid, image, completion), USBUpdater::kSuccess);
  ASSERT_TRUE(device_.WaitForWrites(4)) << "the first status request";

  USBUpdater::Stop(loop_);
  auto result = completion->get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(result.get(), USBUpdater::kFailed);
  EXPECT_EQ(USBUpdater::IsUpdateDevice(kUid), USBUpdater::kNotFound);
  EXPECT_EQ(USBUpdater::GetDeviceUids(), "");
}

// The checks an update makes first, made without an interface: the
// signature, then the model when it is known.
TEST_F(USBUpdaterUpdateTest, AnImageIsCheckedWithoutAnInterface) {
  const std::string image = TrustedImage();
  std::string tampered = image;
  tampered.back() = static_cast<char>(tampered.back() ^ 1);
  struct Case {
    const std::string* image;
    std::optional<std::string> model;
    USBUpdater::Error result;
  };
  const Case cases[] = {{&image, kModel, USBUpdater::kSuccess},
                        {&image, std::nullopt, USBUpdater::kSuccess},
                        {&image, "Tessaro 16 Thunderbolt", USBUpdater::kWrongModel},
                        {&tampered, kModel, USBUpdater::kBadSignature},
                        {&tampered, std::nullopt, USBUpdater::kBadSignature}};
  for (const Case& check : cases) {
    EXPECT_EQ(USBUpdater::CheckImage(*check.image, check.model), check.result) << check.model.value_or("no model");
  }
}

// A running interface restarted for an update: its upload goes on once the
// interface is open in update mode, and not for an identifier no interface
// has or once the updater has stopped.
TEST_F(USBUpdaterUpdateTest, AWaitForAnInterfaceEndsOnceItIsOpenInUpdateMode) {
  StartWith({});
  EXPECT_EQ(USBUpdater::WaitForUpdateDevice(kUid, std::chrono::milliseconds(0)), USBUpdater::kSuccess);
  EXPECT_EQ(USBUpdater::WaitForUpdateDevice("ffff00", std::chrono::milliseconds(0)), USBUpdater::kNotFound);
  USBUpdater::Stop(loop_);
  EXPECT_EQ(USBUpdater::WaitForUpdateDevice(kUid, std::chrono::milliseconds(0)), USBUpdater::kNotFound);
}

}  // namespace
