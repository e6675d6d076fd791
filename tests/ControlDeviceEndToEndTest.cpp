// The control device across real processes: this test is the user program,
// `kernelhost` runs the driver in its own process with its own root.

#include "DriverCommon/Client/UserServiceHost.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/ObjectNames.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"

#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/mman.h>

namespace {

using tessaro_testing::BuiltKernelHost;
using tessaro_testing::KernelHostProcess;
using tessaro_testing::kUsbInterface;

constexpr std::uint32_t kTempClient = 0x54454D50;  // 'TEMP'

// A channel that records the driver's messages and its clients' events.
class RecordingChannel : public UserServiceHost {
 public:
  RecordingChannel() : UserServiceHost(kServiceHostDeviceName) {}
  // Detaches while this class's members still exist. They are destroyed before the base destructor
  // runs, so a message arriving then would make Record use a dead mutex.
  ~RecordingChannel() override { DetachReaders(); }

  void MessageReceived(std::uint32_t type, std::uint32_t, const std::uint8_t* payload) override {
    // The payload must hold at least four bytes whatever the type, even for a client message,
    // whose number is not recorded. Any type that is neither a client nor an added message counts
    // as a removal.
    std::uint32_t first;
    std::memcpy(&first, payload, sizeof(first));
    Record(type == kUserClientMessage ? "client" : type == kServiceAddedMessage ? "added " + std::to_string(first)
                                                                                 : "removed " + std::to_string(first));
  }
  // Records only after the base class has closed, so a test that has waited for "closed" can check
  // IsOpen at once.
  void Close() override {
    UserServiceHost::Close();
    Record("closed");
  }
  // Static, so that it can serve as a plain callback. The pointer given to OpenService comes back
  // as `channel` and must be a RecordingChannel.
  static void ClientEvent(void* channel, std::uint32_t event, std::uint32_t) {
    static_cast<RecordingChannel*>(channel)->Record("event " + std::to_string(event));
  }

  // Waits until `entry` was recorded and hands over everything recorded so
  // far (empty when it never came).
  std::vector<std::string> WaitFor(const std::string& entry) {
    // The wait releases the lock so that Record can get in, and it looks at the list first, so an
    // entry recorded before the call counts too.
    std::unique_lock lock(mutex_);
    bool seen = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
    });
    std::vector<std::string> recorded;
    // Empties the list even after a timeout, so each wait starts afresh and a test can compare the
    // result with an exact list.
    recorded.swap(entries_);
    return seen ? recorded : std::vector<std::string>{};
  }

  // Opens the device, which appears shortly after an interface starts.
  bool OpenWhenPresent() {
    FolderEvents devices(SocketPath().parent_path());
    // The condition is the attempt to open itself, so success leaves the channel open.
    return devices.WaitUntil([this] { return Open(); }, std::chrono::seconds(10));
  }

  static std::filesystem::path SocketPath() { return platform::ipc::DeviceSocketPath("TessaroServiceHost"); }

 private:
  // Takes the lock because messages and the waiting test can meet here on different threads.
  void Record(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

class ControlDeviceEndToEnd : public ::testing::Test {
 protected:
  // A host that is not ready fails the test without ending it, since ASSERT_TRUE cannot be used in
  // a function that returns a value. The caller's host is a local of the test body, so it is gone
  // before root_ is.
  std::unique_ptr<KernelHostProcess> StartKernelHost(std::vector<std::string> interfaces) {
    auto host = std::make_unique<KernelHostProcess>(BuiltKernelHost(), root_.Path(), interfaces);
    EXPECT_TRUE(host->IsReady());
    return host;
  }
  platform::ScopedTestRoot root_;
};

TEST_F(ControlDeviceEndToEnd, ChannelFollowsInterfacesComingAndGoing) {
  auto kernelHost = StartKernelHost({});
  RecordingChannel channel;
  EXPECT_FALSE(channel.Open()) << "no interface, no control device";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(channel.MatchServices(kDeviceServiceClassName).empty());

  std::string slot = kernelHost->Command(std::string("plug ") + kUsbInterface);
  // The reply is "ok " and then the slot, so substr(3) below turns "ok 1" into "1" for the unplug
  // command.
  ASSERT_EQ(slot.rfind("ok ", 0), 0u) << slot;
  ASSERT_TRUE(channel.OpenWhenPresent());
  EXPECT_EQ(channel.MatchServices(kDeviceServiceClassName), std::vector<std::uint32_t>{2});

  // A client keeps the channel open while its interface goes away.
  std::uint32_t connection = 0;
  ASSERT_TRUE(channel.OpenService(2, kTempClient, &channel, &RecordingChannel::ClientEvent, &connection));
  EXPECT_EQ(connection, 1001u);
  EXPECT_EQ(kernelHost->Command("unplug " + slot.substr(3)), "ok");
  // Only asks that the removal came: with a client open, other entries are recorded before it.
  EXPECT_FALSE(channel.WaitFor("removed 0").empty());
  EXPECT_TRUE(channel.IsOpen());
  channel.CloseService(connection);

  slot = kernelHost->Command(std::string("plug ") + kUsbInterface);
  // The exact list also shows that closing the last client did not close the channel, or "closed"
  // would stand here. The number is not the service's id, which is 3 on the next line.
  EXPECT_EQ(channel.WaitFor("added 1"), std::vector<std::string>{"added 1"});
  // The same interface plugged in again gets a new id; 2 is not used again.
  EXPECT_EQ(channel.MatchServices(kDeviceServiceClassName), std::vector<std::uint32_t>{3});

  // Without a client the channel lets go when the last interface goes.
  EXPECT_EQ(kernelHost->Command("unplug " + slot.substr(3)), "ok");
  EXPECT_EQ(channel.WaitFor("closed"), (std::vector<std::string>{"removed 0", "closed"}));
  EXPECT_FALSE(channel.IsOpen());
  // The client lets go of its handle before the kernel host has finished closing it and removing
  // the device, so the device's socket may stay a moment longer.
  FolderEvents devices(RecordingChannel::SocketPath().parent_path());
  EXPECT_TRUE(devices.WaitUntil([] { return !std::filesystem::exists(RecordingChannel::SocketPath()); },
                                std::chrono::seconds(10)));
  // A fresh channel shows that the device itself is gone, not just that the first channel has
  // closed.
  RecordingChannel late;
  EXPECT_FALSE(late.Open()) << "the device went with the last interface and the last handle";
  EXPECT_TRUE(kernelHost->IsRunning());
}

TEST_F(ControlDeviceEndToEnd, ClientEventsReachTheirCallbackBeforeTheRemoval) {
  auto kernelHost = StartKernelHost({kUsbInterface});
  RecordingChannel channel;
  ASSERT_TRUE(channel.OpenWhenPresent());
  std::uint32_t connection = 0;
  ASSERT_TRUE(channel.OpenService(2, kTempClient, &channel, &RecordingChannel::ClientEvent, &connection));
  EXPECT_EQ(kernelHost->Command(std::string("unplug ") + kUsbInterface), "ok");
  // The order matters: the client's callback has run before the removal is reported, so a client
  // hears of the stop first.
  EXPECT_EQ(channel.WaitFor("removed 0"),
            (std::vector<std::string>{"client", "event " + std::to_string(kAdapterStopping), "removed 0"}));
  EXPECT_TRUE(channel.IsOpen()) << "its client is still open";
}

// A page with no access and a read-only page, kept mapped for the test.
class BadPages {
 public:
  BadPages() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Both pages were mapped read-only, so only the first needs changing; the second, at base_ +
    // page_, stays readable.
    mprotect(base_, page_, PROT_NONE);
  }
  ~BadPages() { munmap(base_, 2 * page_); }
  void* Inaccessible() const { return base_; }
  void* ReadOnly() const { return base_ + page_; }

 private:
  std::size_t page_;
  char* base_;
};

// The length stands apart from the record so that a case can give a wrong one.
struct BadRequestCase {
  const char* name;
  std::uint32_t request;
  void* record;
  std::uint32_t length;
};

TEST_F(ControlDeviceEndToEnd, BadRecordsGetStatusesAndTheKernelHostStaysUp) {
  auto kernelHost = StartKernelHost({kUsbInterface});
  RecordingChannel channel;
  ASSERT_TRUE(channel.OpenWhenPresent());
  BadPages pages;

  // A well-formed request. The copies below change only the id array and its capacity, so the
  // class name cannot be why they are refused.
  MatchServicesArgs match{};
  std::strcpy(match.className, kDeviceServiceClassName);
  MatchServicesArgs badIds = match;
  badIds.capacity = 4;
  badIds.ids = reinterpret_cast<std::uintptr_t>(pages.Inaccessible());
  std::uint32_t oneId = 0;
  MatchServicesArgs hugeCapacity = match;
  hugeCapacity.capacity = 0xFFFFFFFF;
  hugeCapacity.ids = reinterpret_cast<std::uintptr_t>(&oneId);
  OpenServiceArgs unknownService{99, kTempClient, 0};
  CallMethodArgs unknownConnection{4242, 0, 0, 0, 0, 0};
  // Big enough for 64 slots of 64 bytes, so its size is no reason to refuse the ring; what is
  // wrong is that the memory is private.
  std::vector<std::uint8_t> heapRing(64 * 64);
  std::uint32_t heapOffset = 0;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  RegisterMessageRingArgs privateRing{reinterpret_cast<std::uintptr_t>(event), 1, 64, 64, 0,
                                      reinterpret_cast<std::uintptr_t>(&heapOffset),
                                      reinterpret_cast<std::uintptr_t>(heapRing.data())};
  // Holds 64 * 64 = 4096 bytes of slots and, right behind them, the four-byte offset, which is why
  // the rings below pass sharedAddress + 64 * 64.
  void* shared = VirtualAlloc(nullptr, 64 * 64 + 4, MEM_COMMIT, PAGE_READWRITE);
  auto sharedAddress = reinterpret_cast<std::uintptr_t>(shared);
  RegisterMessageRingArgs badEvent{0xDEAD0, 1, 64, 64, 0, sharedAddress + 64 * 64, sharedAddress};
  RegisterMessageRingArgs negativeSlots{reinterpret_cast<std::uintptr_t>(event), 1, 64, -1, 0,
                                        sharedAddress + 64 * 64, sharedAddress};
  // 0x10000 * 0x10001 is 0x100010000, which in 32 bits wraps to 0x10000: a size worked out that
  // way would look like a mere 65536 bytes.
  RegisterMessageRingArgs overflowingRing{reinterpret_cast<std::uintptr_t>(event), 1, 0x10000, 0x10001, 0,
                                          sharedAddress + 64 * 64, sharedAddress};

  const BadRequestCase cases[] = {
      {"record one byte short", kMatchServices, &match, sizeof(match) - 1},
      {"record one byte long", kOpenService, &unknownService, sizeof(unknownService) + 1},
      {"no record", kMatchServices, nullptr, 0},
      {"unknown request", 9, &match, sizeof(match)},
      {"record in inaccessible memory", kMatchServices, pages.Inaccessible(), sizeof(match)},
      {"record in read-only memory", kMatchServices, pages.ReadOnly(), sizeof(match)},
      {"id array in inaccessible memory", kMatchServices, &badIds, sizeof(badIds)},
      {"unknown service", kOpenService, &unknownService, sizeof(unknownService)},
      {"unknown connection", kCallMethod, &unknownConnection, sizeof(unknownConnection)},
      {"ring in private memory", kRegisterMessageRing, &privateRing, sizeof(privateRing)},
      {"ring event that is no event", kRegisterMessageRing, &badEvent, sizeof(badEvent)},
      {"negative slot count", kRegisterMessageRing, &negativeSlots, sizeof(negativeSlots)},
      {"ring size overflowing", kRegisterMessageRing, &overflowingRing, sizeof(overflowingRing)},
  };
  for (const auto& c : cases) {
    // Any error will do except the one that means the device is gone, which would show that the
    // request took the kernel host down.
    DWORD error = channel.Control(c.request, c.record, c.length, nullptr, 0);
    EXPECT_NE(error, ERROR_SUCCESS) << c.name;
    EXPECT_NE(error, ERROR_NO_SUCH_DEVICE) << c.name << ": the kernel host went away";
    std::printf("  %-32s -> Win32 error %u\n", c.name, error);
  }
  // A capacity far beyond the caller's array: whatever the answer, nothing is
  // written past the one matching id.
  DWORD error = channel.Control(kMatchServices, &hugeCapacity, sizeof(hugeCapacity), nullptr, 0);
  // A refusal is accepted too, so the answer is checked only on success: one match counted, and
  // its id in the only element there is.
  if (error == ERROR_SUCCESS) {
    EXPECT_EQ(hugeCapacity.count, 1u);
    EXPECT_EQ(oneId, 2u);
  }
  EXPECT_TRUE(kernelHost->IsRunning());
  // A good request on the same channel shows that the driver still answers after the bad ones,
  // which a running process alone would not.
  EXPECT_EQ(channel.MatchServices(kDeviceServiceClassName), std::vector<std::uint32_t>{2});
  // MEM_RELEASE needs a size of 0 and the address VirtualAlloc returned.
  VirtualFree(shared, 0, MEM_RELEASE);
  CloseHandle(event);
}

TEST_F(ControlDeviceEndToEnd, ConnectionsOfAnotherHandleAreRefused) {
  auto kernelHost = StartKernelHost({kUsbInterface});
  RecordingChannel owner;
  RecordingChannel stranger;
  ASSERT_TRUE(owner.OpenWhenPresent());
  // Needs no wait: the owner has just opened the device, so it is present.
  ASSERT_TRUE(stranger.Open());
  std::uint32_t connection = 0;
  ASSERT_TRUE(owner.OpenService(2, kTempClient, nullptr, nullptr, &connection));
  std::uint32_t output = 0;
  EXPECT_NE(stranger.CallMethod(connection, 0, nullptr, 0, &output, sizeof(output)), ERROR_SUCCESS);
  // Must come before the owner closes the connection, or the refusal would only show that it no
  // longer exists.
  EXPECT_FALSE(stranger.CloseService(connection));
  EXPECT_TRUE(owner.CloseService(connection)) << "the owner's connection survived the stranger";
  EXPECT_TRUE(kernelHost->IsRunning());
}

}  // namespace
