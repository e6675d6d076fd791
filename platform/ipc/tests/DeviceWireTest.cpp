/*
 * Runs a device host and its clients against each other over a Unix socket and checks what each
 * side sees. The fixture starts a listener whose factory makes handlers that write what they are
 * asked into one shared journal, and the tests compare that journal and the replies with what they
 * expect. The host works on other threads than the test, so a test that needs entries to have
 * arrived waits for their number first. Well-formed requests go through DeviceConnection; broken
 * headers, garbage and dropped connections are made on a raw socket.
 */
#include "platform/ipc/DeviceConnection.h"
#include "platform/ipc/DeviceListener.h"
#include "platform/base/NtStatus.h"
#include "platform/ipc/ObjectNames.h"
#include "platform/debug/tests/ScopedTestRoot.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace platform::ipc {
namespace {

constexpr std::uint32_t kEchoReversed = 1;      // output = input reversed
constexpr std::uint32_t kIncrementInPlace = 7;  // passed directly: each input byte + 1, written back into the input

// What the host saw of each file object, in order.
struct Journal {
  // Guards entries, which the host's threads append to while the test thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;

  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    changed.notify_all();
  }
  // Waits for a total counted from the start of the journal, not from this call, and has no time
  // limit: count must include the create entry and be one the host is sure to reach.
  void WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entries.size() >= count; });
  }
  // Returns a copy made under the lock, so a comparison cannot run into an entry being added.
  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

class TestFile : public DeviceFileHandler {
 public:
  TestFile(const DeviceCaller& caller, Journal& journal) : caller_(caller), journal_(journal) {}

  DeviceReply HandleRequest(const DeviceRequest& request) override {
    switch (request.kind) {
      case RequestKind::kCreate:
        // The test's own process is written as 0 so that the expected text is fixed; any other
        // caller appears under its real pid.
        journal_.Add("create " + std::to_string(caller_.credentials.pid == getpid() ? 0 : caller_.credentials.pid));
        return {};
      case RequestKind::kCleanup:
        journal_.Add("cleanup");
        return {};
      case RequestKind::kClose:
        journal_.Add("close");
        return {};
      case RequestKind::kDeviceControl:
        return Control(request);
    }
    return {STATUS_INVALID_DEVICE_REQUEST, 0, {}, {}};
  }

 private:
  // Journals how the record came before touching it, so a request that then fails still leaves its
  // entry. The bytes come from the message itself or, without an inline record, from the caller's
  // memory at inputAddress.
  DeviceReply Control(const DeviceRequest& request) {
    journal_.Add(request.inlineRecord ? "inline" : "by address");
    std::vector<std::byte> input(request.inputLength);
    if (request.inlineRecord) {
      input = *request.inlineRecord;
    } else if (!caller_.memory.Read(request.inputAddress, input)) {
      return {STATUS_INVALID_USER_BUFFER, 0, {}, {}};
    }
    if (request.ioControlCode == kEchoReversed) {
      std::reverse(input.begin(), input.end());
      // The information value is the number of bytes produced: "abcd" gives 4 and "dcba", however
      // large the caller's output buffer is.
      return {STATUS_SUCCESS, input.size(), input, {}};
    }
    if (request.ioControlCode == kIncrementInPlace) {
      // The cast back to a byte wraps, so 0xFF becomes 0x00.
      for (auto& b : input) b = static_cast<std::byte>(std::to_integer<int>(b) + 1);
      // An inline record is only a copy on the host's side, so the changed bytes go back in the
      // reply for the caller's buffer to be updated from.
      if (request.inlineRecord) return {STATUS_SUCCESS, 0, {}, std::move(input)};
      // Having read the buffer proves nothing about writing it, since a page may be readable only;
      // hence the separate probe before the write.
      if (!caller_.memory.ProbeWrite(request.inputAddress, input.size())) {
        return {STATUS_ACCESS_VIOLATION, 0, {}, {}};
      }
      caller_.memory.Write(request.inputAddress, input);
      return {STATUS_SUCCESS, 0, {}, {}};
    }
    // Code 99 in the bad-buffer test ends here; its caller is expected to see STATUS_UNSUCCESSFUL.
    throw std::runtime_error("unknown request");
  }

  DeviceCaller caller_;
  // Held by reference, so the journal must outlive every handler.
  Journal& journal_;
};

// Opens a file of the test device by hand, for requests no client would send;
// invalid unless the create succeeded.
FileDescriptor CreateOverRawSocket() {
  FileDescriptor raw = ConnectUnixSocket(DeviceSocketPath("TestDevice"));
  RequestHeader create{kRequestMagic, static_cast<std::uint32_t>(RequestKind::kCreate), 0, 0, 0, 0, 0, 0};
  ReplyHeader reply{};
  // The order matters: nothing is sent on an invalid socket, and the status counts only once a
  // whole reply header has arrived.
  if (!raw.IsValid() || !SendAll(raw.Get(), std::as_bytes(std::span(&create, 1))) ||
      !ReceiveExact(raw.Get(), std::as_writable_bytes(std::span(&reply, 1))) || reply.status != STATUS_SUCCESS) {
    return {};
  }
  return raw;
}

class DeviceWire : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = DeviceListener::Start(DeviceSocketPath("TestDevice"), [this](const DeviceCaller& caller) {
      return std::make_unique<TestFile>(caller, journal_);
    });
    ASSERT_TRUE(listener_);
  }

  // Members are destroyed in reverse order, so the listener goes first, while the journal its
  // handlers write to and the root its socket lives under still exist. Keep listener_ last.
  platform::ScopedTestRoot root_;
  Journal journal_;
  std::unique_ptr<DeviceListener> listener_;
};

TEST_F(DeviceWire, SocketIsReadableOnlyByItsUser) {
  struct stat status {};
  ASSERT_EQ(stat(DeviceSocketPath("TestDevice").c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // The mask drops the file type bits, leaving read and write for the owner and nothing for group
  // or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DeviceWire, OpenFailsCleanlyWithoutDevice) {
  // Starts as success so that the check below proves Open stored the failure.
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(DeviceConnection::Open("NoSuchDevice", status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DeviceWire, RequestsRoundTripWithStatusInformationAndOutput) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto connection = DeviceConnection::Open("TestDevice", status);
  ASSERT_TRUE(connection);
  ASSERT_EQ(status, STATUS_SUCCESS);

  std::array<char, 4> input{'a', 'b', 'c', 'd'};
  std::array<char, 8> output{};
  auto result = connection->DeviceControl(kEchoReversed, input.data(), 4, output.data(), output.size());
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.information, 4u);
  EXPECT_EQ(std::string(output.data(), 4), "dcba");

  // No output buffer is passed: the result comes back in input itself, "abcd" turning into "bcde".
  result = connection->DeviceControl(kIncrementInPlace, input.data(), 4, nullptr, 0);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(std::string(input.data(), 4), "bcde");

  connection->Close();
  // Five entries are the create, two controls, cleanup and close. The last two may arrive after
  // Close has returned, hence the wait.
  journal_.WaitFor(5);
  EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"create 0", "inline", "inline", "cleanup", "close"}));
}

// Records up to the inline limit ride in the messages, larger ones are reached
// by address; the caller cannot tell the two apart.
TEST_F(DeviceWire, RecordsAtAndPastTheInlineLimitComeBackWritten) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto connection = DeviceConnection::Open("TestDevice", status);
  ASSERT_TRUE(connection);
  const struct {
    std::uint32_t length;
    const char* road;
  } cases[] = {{1, "inline"}, {kMaxInlineRecord, "inline"}, {kMaxInlineRecord + 1, "by address"}, {4096, "by address"}};
  // Starts at 1 for the create entry. Each case adds two requests, so after the first case seen is
  // 3 and index 2 holds the road of its echo request.
  std::size_t seen = 1;
  for (const auto& c : cases) {
    std::vector<char> record(c.length);
    // Values run from 0 to 99 and reach at most 100 after the increment, which fits a char whether
    // or not it is signed.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i % 100);
    auto result = connection->DeviceControl(kIncrementInPlace, record.data(), c.length, nullptr, 0);
    EXPECT_EQ(result.status, STATUS_SUCCESS) << c.length;
    bool allWritten = true;
    for (std::size_t i = 0; i < record.size(); ++i)
      allWritten = allWritten && record[i] == static_cast<char>(i % 100 + 1);
    EXPECT_TRUE(allWritten) << c.length;

    std::vector<char> reversed(c.length);
    result = connection->DeviceControl(kEchoReversed, record.data(), c.length, reversed.data(), c.length);
    EXPECT_EQ(result.status, STATUS_SUCCESS) << c.length;
    // The record now holds the incremented bytes, so the echo is compared with those and not with
    // the original pattern.
    EXPECT_TRUE(std::equal(record.rbegin(), record.rend(), reversed.begin())) << c.length;
    seen += 2;
    journal_.WaitFor(seen);
    EXPECT_EQ(journal_.Entries()[seen - 1], c.road) << c.length;
  }
}

// A header that announces an inline record it may not carry ends the
// connection before the host takes anything more from it.
TEST_F(DeviceWire, InlineRecordsThatBreakTheLimitsEndTheConnection) {
  const struct {
    const char* name;
    std::uint32_t inputLength;
    std::uint32_t inlineLength;
  } cases[] = {{"past the limit", kMaxInlineRecord + 1, kMaxInlineRecord + 1},
               {"far past the limit", kMaxTransferLength, kMaxTransferLength},
               {"not the whole input", 16, 8}};
  for (const auto& c : cases) {
    // Each case needs its own connection, because the one before has been ended by the host.
    FileDescriptor raw = CreateOverRawSocket();
    ASSERT_TRUE(raw.IsValid());
    RequestHeader control{kRequestMagic,
                          static_cast<std::uint32_t>(RequestKind::kDeviceControl),
                          kEchoReversed,
                          c.inputLength,
                          0,
                          c.inlineLength,
                          0,
                          0};
    ASSERT_TRUE(SendAll(raw.Get(), std::as_bytes(std::span(&control, 1))));
    // Sends at most one byte more than the limit, even where the header announces far more.
    std::vector<std::byte> record(std::min(c.inlineLength, kMaxInlineRecord + 1));
    // The result is ignored because the host may already have hung up on reading the header.
    SendAll(raw.Get(), record);
    ReplyHeader reply{};
    EXPECT_FALSE(ReceiveExact(raw.Get(), std::as_writable_bytes(std::span(&reply, 1)))) << c.name;
  }
  // A new open succeeds, so only the offending connections ended and the listener still accepts.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  EXPECT_TRUE(DeviceConnection::Open("TestDevice", status));
}

// One request with at most one bad argument, named by fault, so that the expected status can be
// traced to it.
struct BadBufferCase {
  const char* name;
  std::uint32_t code;
  enum { kNone, kUnmappedInput, kReadOnlyInput, kUnmappedOutput, kOversizedLength } fault;
  NTSTATUS expected;
};

TEST_F(DeviceWire, BadCallerBuffersGiveStatusesAndTheHostStaysUp) {
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* readOnly = static_cast<char*>(mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // Kept reserved without access, so nothing else is mapped there meanwhile.
  auto* unmapped = static_cast<char*>(mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto connection = DeviceConnection::Open("TestDevice", status);
  ASSERT_TRUE(connection);
  // For the unmapped input, unmapped output and excessive length, the expected status is not one
  // the handler gives for such a request, so it has to come from the layers around it.
  const BadBufferCase cases[] = {
      {"unmapped input", kEchoReversed, BadBufferCase::kUnmappedInput, STATUS_ACCESS_VIOLATION},
      {"read-only input written in place", kIncrementInPlace, BadBufferCase::kReadOnlyInput, STATUS_ACCESS_VIOLATION},
      {"unmapped output", kEchoReversed, BadBufferCase::kUnmappedOutput, STATUS_INVALID_USER_BUFFER},
      {"length beyond the limit", kEchoReversed, BadBufferCase::kOversizedLength, STATUS_INVALID_PARAMETER},
      {"handler throws", 99, BadBufferCase::kNone, STATUS_UNSUCCESSFUL},
  };
  char good[4] = {'w', 'x', 'y', 'z'};
  for (const auto& c : cases) {
    const void* input = good;
    void* output = good;
    std::uint32_t inputLength = 4;
    switch (c.fault) {
      case BadBufferCase::kNone:
        break;
      case BadBufferCase::kUnmappedInput: input = unmapped; break;
      case BadBufferCase::kReadOnlyInput: input = readOnly; break;
      case BadBufferCase::kUnmappedOutput: output = unmapped; break;
      case BadBufferCase::kOversizedLength: inputLength = kMaxTransferLength + 1; break;
    }
    // All cases share one connection, so each also shows that the fault before it did no lasting
    // harm.
    EXPECT_EQ(connection->DeviceControl(c.code, input, inputLength, output, 4).status, c.expected) << c.name;
  }
  // The connection still works after every fault.
  char output[4] = {};
  EXPECT_EQ(connection->DeviceControl(kEchoReversed, good, 4, output, 4).status, STATUS_SUCCESS);
  munmap(readOnly, page);
  munmap(unmapped, page);
}

TEST_F(DeviceWire, DroppedConnectionBringsCleanupAndClose) {
  FileDescriptor raw = CreateOverRawSocket();
  ASSERT_TRUE(raw.IsValid());
  // Closes the socket without sending cleanup or close; the host has to deliver both to the
  // handler on its own.
  raw.Reset();
  journal_.WaitFor(3);
  EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"create 0", "cleanup", "close"}));
}

TEST_F(DeviceWire, GarbageOnTheSocketEndsOnlyThatConnection) {
  FileDescriptor raw = ConnectUnixSocket(DeviceSocketPath("TestDevice"));
  ASSERT_TRUE(raw.IsValid());
  std::array<std::byte, 40> garbage{};
  garbage.fill(std::byte{0xFF});
  ASSERT_TRUE(SendAll(raw.Get(), garbage));
  ReplyHeader reply{};
  EXPECT_FALSE(ReceiveExact(raw.Get(), std::as_writable_bytes(std::span(&reply, 1))));

  NTSTATUS status = STATUS_UNSUCCESSFUL;
  EXPECT_TRUE(DeviceConnection::Open("TestDevice", status));
}

TEST_F(DeviceWire, StoppingTheListenerClosesOpenFiles) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto connection = DeviceConnection::Open("TestDevice", status);
  ASSERT_TRUE(connection);
  listener_.reset();
  // There is no wait here on purpose: cleanup and close must have been delivered by the time the
  // listener's destruction returns.
  EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"create 0", "cleanup", "close"}));
  char output[4] = {};
  EXPECT_EQ(connection->DeviceControl(kEchoReversed, output, 4, output, 4).status, STATUS_NO_SUCH_DEVICE);
  EXPECT_FALSE(std::filesystem::exists(DeviceSocketPath("TestDevice")));
}

TEST_F(DeviceWire, AnotherProcessIsIdentifiedAndItsMemoryReached) {
  // Only the calling thread survives in the child, so its Open is answered by the listener threads
  // of the parent, which see a foreign pid.
  pid_t child = fork();
  if (child == 0) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto connection = DeviceConnection::Open("TestDevice", status);
    char input[3] = {'x', 'y', 'z'};
    char output[3] = {};
    // The child reports through its exit code, since a failed expectation there would never reach
    // the parent's test result.
    bool ok = connection && connection->DeviceControl(kEchoReversed, input, 3, output, 3).status == STATUS_SUCCESS &&
              std::memcmp(output, "zyx", 3) == 0;
    _exit(ok ? 0 : 1);  // leaves without closing: the host cleans up
  }
  int childStatus = 0;
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
  journal_.WaitFor(4);
  EXPECT_EQ(journal_.Entries(),
            (std::vector<std::string>{"create " + std::to_string(child), "inline", "cleanup", "close"}));
}

}  // namespace
}  // namespace platform::ipc
