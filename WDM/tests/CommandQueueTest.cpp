// The command queue on the test clock: one command on the wire at a time,
// time-outs counted from sending, the off-line flush, reply sizes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WDM/CommandPacket.h"
#include "WDM/CommandQueue.h"
#include "WDM/DebugLog.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

using platform::kernel::testing::TestKernel;

// A queue whose wire is a list the test reads; sending can be made to fail.
class RecordingQueue final : public CommandQueue {
 public:
  // The queue is stopped here because its base class calls SendCommandNow(): once this destructor
  // has finished, a virtual call would no longer reach the override, and the lock and list would
  // be gone. In the fixture TearDown() has already called Shutdown(), so it has to bear a second
  // call.
  ~RecordingQueue() override { Shutdown(); }

  std::vector<UCHAR> Sent() {
    std::lock_guard guard(lock_);
    return sent_;
  }
  // True once at least `count` commands went out, false when `within` passes first.
  bool WaitForSent(std::size_t count, std::chrono::milliseconds within) {
    std::unique_lock guard(lock_);
    // The predicate is tested before the first wait, so a command sent before this call is not
    // missed. On time-out the result is the predicate's last value.
    return sentOne_.wait_for(guard, within, [&] { return sent_.size() >= count; });
  }
  void FailSending(NTSTATUS status) { sendStatus_ = status; }

 protected:
  NTSTATUS SendCommandNow(DeviceCommand* command) override {
    std::lock_guard guard(lock_);
    // The code is recorded before the status is returned, so a send that is made to fail still
    // shows up in Sent().
    sent_.push_back(command->Code());
    sentOne_.notify_all();
    return sendStatus_;
  }

 private:
  std::mutex lock_;
  std::condition_variable sentOne_;
  std::vector<UCHAR> sent_;
  NTSTATUS sendStatus_ = STATUS_SUCCESS;
};

// Collects asynchronous completions in order.
struct Completions {
  struct Entry {
    UCHAR code;
    NTSTATUS status;
  };
  std::mutex lock;
  std::vector<Entry> entries;

  static void Routine(NTSTATUS status, void* context, DeviceCommand* command) {
    auto* self = static_cast<Completions*>(context);
    {
      std::lock_guard guard(self->lock);
      self->entries.push_back({command->Code(), status});
    }
    // Drops the reference that QueueAsync() got from Create(). It comes last because the command's
    // code is read above, and the command may be gone afterwards.
    command->Release();
  }
  std::vector<Entry> Taken() {
    std::lock_guard guard(lock);
    return entries;
  }
};

class CommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(queue_.Start(), STATUS_SUCCESS);
    // A queue that is off line refuses commands with STATUS_DEVICE_OFF_LINE, so the tests start on
    // line.
    queue_.SetOnline(true);
  }

  void TearDown() override {
    queue_.Shutdown();
  }

  NTSTATUS QueueAsync(UCHAR code) {
    DeviceCommand* command = DeviceCommand::Create();
    command->Init(&queue_, code, Completions::Routine, &completions_);
    NTSTATUS status = command->Send();
    // The reference is given back in one of two places: here when Send() refuses the command, in
    // Completions::Routine when it was accepted.
    if (!NT_SUCCESS(status)) command->Release();
    return status;
  }

  void Settle() { kernel_.Runtime().WaitUntilIdle(); }

  // A caller on a thread of its own is outside the kernel's idle tracking: wait for its packet.
  void WaitUntilSent(size_t count) {
    ASSERT_TRUE(queue_.WaitForSent(count, std::chrono::seconds(10))) << "command " << count << " never went out";
    // The code is recorded inside SendCommandNow(), before the queue has seen the returned status.
    // Settling lets the queue finish that step before the test answers.
    Settle();
  }

  // Members are destroyed in reverse order, so the queue goes first, while the list that
  // completions write to and the kernel still exist.
  TestKernel kernel_;
  Completions completions_;
  RecordingQueue queue_;
};

TEST_F(CommandQueueTest, SecondCommandWaitsForTheFirstReply) {
  ASSERT_EQ(QueueAsync(kCmdReadUID), STATUS_SUCCESS);
  ASSERT_EQ(QueueAsync(kCmdHostHello), STATUS_SUCCESS);
  Settle();
  EXPECT_EQ(queue_.Sent(), std::vector<UCHAR>{kCmdReadUID});

  // A null reply of length 0 is enough for a command without a response buffer. Completing the
  // first command frees the wire, which sends the second.
  queue_.CompleteInflightCommand(STATUS_SUCCESS, nullptr, 0);
  Settle();
  EXPECT_EQ(queue_.Sent(), (std::vector<UCHAR>{kCmdReadUID, kCmdHostHello}));
  ASSERT_EQ(completions_.Taken().size(), 1u);
  EXPECT_EQ(completions_.Taken()[0].status, STATUS_SUCCESS);
}

TEST_F(CommandQueueTest, TimeOutCountsFromSendingNotFromQueuing) {
  ASSERT_EQ(QueueAsync(kCmdReadUID), STATUS_SUCCESS);
  ASSERT_EQ(QueueAsync(kCmdHostHello), STATUS_SUCCESS);
  Settle();

  // The limit is 2000 ms: nothing has completed at 1999, and one more millisecond completes the
  // first command. That also frees the wire, so two codes have been sent by then.
  kernel_.Advance(1999);
  EXPECT_TRUE(completions_.Taken().empty());
  kernel_.Advance(1);
  ASSERT_EQ(completions_.Taken().size(), 1u);
  EXPECT_EQ(completions_.Taken()[0].status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(queue_.Sent().size(), 2u);

  // The second command went out at 2000 ms: it times out at 4000 ms, not before.
  kernel_.Advance(1999);
  EXPECT_EQ(completions_.Taken().size(), 1u);
  kernel_.Advance(1);
  ASSERT_EQ(completions_.Taken().size(), 2u);
  EXPECT_EQ(completions_.Taken()[1].status, STATUS_IO_TIMEOUT);
}

TEST_F(CommandQueueTest, AnsweredCommandNeverTimesOut) {
  ASSERT_EQ(QueueAsync(kCmdReadUID), STATUS_SUCCESS);
  Settle();
  kernel_.Advance(1000);
  // The answer comes at 1000 ms and the second command goes out at that moment, so its own limit
  // falls at 3000 ms. At 2500 ms the first command's old limit of 2000 has passed without a second
  // completion; the last 500 ms reach 3000.
  queue_.CompleteInflightCommand(STATUS_SUCCESS, nullptr, 0);
  ASSERT_EQ(QueueAsync(kCmdHostHello), STATUS_SUCCESS);
  Settle();
  kernel_.Advance(1500);
  ASSERT_EQ(completions_.Taken().size(), 1u);
  kernel_.Advance(500);
  ASSERT_EQ(completions_.Taken().size(), 2u);
  EXPECT_EQ(completions_.Taken()[1].status, STATUS_IO_TIMEOUT);
}

TEST_F(CommandQueueTest, GoingOfflineCompletesInflightThenPendingInOrder) {
  const UCHAR codes[] = {kCmdReadUID, kCmdHostHello, kCmdStartMidi, kCmdStopMidi};
  for (UCHAR code : codes) ASSERT_EQ(QueueAsync(code), STATUS_SUCCESS);
  Settle();
  // One command is in flight and three are pending. The list is read straight afterwards without
  // Settle(), so the flush has to be complete when SetOnline(false) returns.
  queue_.SetOnline(false);

  auto taken = completions_.Taken();
  ASSERT_EQ(taken.size(), 4u);
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].code, codes[i]);
    EXPECT_EQ(taken[i].status, STATUS_DEVICE_OFF_LINE);
  }
  EXPECT_EQ(QueueAsync(kCmdReadUID), STATUS_DEVICE_OFF_LINE);
}

TEST_F(CommandQueueTest, FailedSendCompletesWithItsStatusAndSendsTheNext) {
  queue_.FailSending(STATUS_INVALID_PARAMETER);
  // Queuing still succeeds although the wire refuses: for an asynchronous command the send failure
  // arrives through the completion routine. Each failure frees the wire, so the second command is
  // tried without any reply.
  ASSERT_EQ(QueueAsync(kCmdReadUID), STATUS_SUCCESS);
  ASSERT_EQ(QueueAsync(kCmdHostHello), STATUS_SUCCESS);
  Settle();
  auto taken = completions_.Taken();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(taken[1].status, STATUS_INVALID_PARAMETER);
}

struct ReplySizeCase {
  const char* name;
  ULONG capacity;
  ULONG replyLength;
  NTSTATUS expected;
  ULONG expectedActual;
};

// WithParamInterface is used rather than TestWithParam, because CommandQueueTest already derives
// from ::testing::Test and a second copy of that base would be ambiguous.
class ReplySizeTest : public CommandQueueTest, public ::testing::WithParamInterface<ReplySizeCase> {};

TEST_P(ReplySizeTest, ReplyIsCopiedOnlyWhenItFits) {
  const ReplySizeCase& c = GetParam();
  UCHAR reply[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  UCHAR response[16] = {};
  DeviceCommand* command = DeviceCommand::Create();
  command->Init(&queue_, kCmdReadUID, nullptr, nullptr);
  if (c.capacity) command->SetResponseBuffer(response, c.capacity);

  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // Without a completion routine Send() blocks until the reply, so it needs its own thread. The
  // test reads `status` only after join(), which orders the write before the read.
  std::thread sender([&] { status = command->Send(); });
  // The reply has to wait until the command is on the wire; before that there is no command in
  // flight to complete.
  WaitUntilSent(1);
  queue_.CompleteInflightCommand(STATUS_SUCCESS, reply, c.replyLength);
  sender.join();
  EXPECT_EQ(status, c.expected);
  EXPECT_EQ(command->ActualLength(), c.expectedActual);
  // An overflowing reply is not cut to fit: 16 bytes for a capacity of 15 give an actual length of
  // 0, and there is nothing to compare.
  if (c.expectedActual) {
    EXPECT_EQ(0, memcmp(response, reply, c.expectedActual));
  }
  command->Release();
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, ReplySizeTest,
                         ::testing::Values(ReplySizeCase{"EmptyReplyWithoutBuffer", 0, 0, STATUS_SUCCESS, 0},
                                           ReplySizeCase{"OneByteWithoutBuffer", 0, 1, STATUS_BUFFER_OVERFLOW, 0},
                                           ReplySizeCase{"FullBuffer", 16, 16, STATUS_SUCCESS, 16},
                                           ReplySizeCase{"ShortReply", 16, 5, STATUS_SUCCESS, 5},
                                           ReplySizeCase{"OneOver", 15, 16, STATUS_BUFFER_OVERFLOW, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceCommandTest, OversizedBuffersAreLeftUnsetAndAnOversizedPayloadIsRefused) {
  TestKernel kernel;
  DeviceCommand* command = DeviceCommand::Create();
  // One byte above the limit, 4097 as the expected log text shows. The contents don't matter
  // because the command is not sent, which is also why a null queue will do.
  UCHAR big[kMaxPacketBytes + 1];
  command->Init(nullptr, kCmdReadUID, nullptr, nullptr);
  gDebugLogEnabled = 1;
  command->SetResponseBuffer(big, sizeof big);
  gDebugLogEnabled = 0;
  EXPECT_EQ(command->ResponseCapacity(), 0u);
  EXPECT_NE(std::string::npos, kernel.DebugText().find("response buffer of 4097 bytes for command 1 is above one packet"));
  EXPECT_EQ(command->SetPayload(big, sizeof big), STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(command->Payload(), nullptr);
  // The limit itself is allowed, and the refusal before it leaves the command usable.
  EXPECT_EQ(command->SetPayload(big, kMaxPacketBytes), STATUS_SUCCESS);
  EXPECT_EQ(command->PayloadLength(), kMaxPacketBytes);
  command->Release();
}

TEST(CommandTokenTest, TokensRunFrom0x20To0x3FAndWrap) {
  // A start outside the range is brought into it. The results match adding one, keeping the low
  // five bits and setting 0x20: 1 gives 0x22, and 0x3F + 1 = 0x40 gives 0x20.
  EXPECT_EQ(NextCommandToken(1), 0x22);
  EXPECT_EQ(NextCommandToken(0x22), 0x23);
  EXPECT_EQ(NextCommandToken(0x3F), 0x20);
  EXPECT_EQ(NextCommandToken(0x20), 0x21);
}

}  // namespace
