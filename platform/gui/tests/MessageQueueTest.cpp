#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock/TestClock.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Messages.h"
#include "platform/gui/ThreadQueue.h"
#include "platform/gui/tests/MessageLog.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Threads.h"

namespace {

// Each test runs its queue on a thread of its own, so no test sees another's
// messages or timers.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread thread(body);
  thread.join();
}

std::vector<UINT> DrainMessages() {
  std::vector<UINT> seen;
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    seen.push_back(message.message);
    if (message.message == WM_QUIT) {
      break;
    }
  }
  return seen;
}

TEST(MessageQueue, PostedMessagesComeInOrderAndQuitComesAfterThem) {
  OnFreshThread([] {
    platform::TestClock clock;
    platform::ScopedProcessClock useClock(clock);
    SetTimer(nullptr, 0, 10, nullptr);
    clock.AdvanceMilliseconds(50);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    PostQuitMessage(3);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    MSG message{};
    std::vector<UINT> seen;
    BOOL more = TRUE;
    while ((more = GetMessageW(&message, nullptr, 0, 0)) == TRUE) {
      seen.push_back(message.message);
    }
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_EQ(DrainMessages(), std::vector<UINT>{WM_TIMER}) << "the due timer waits until nothing else is queued";
  });
}

TEST(MessageQueue, ADueTimerGivesOneMessageHoweverLate) {
  OnFreshThread([] {
    platform::TestClock clock;
    platform::ScopedProcessClock useClock(clock);
    UINT_PTR id = SetTimer(nullptr, 0, 20, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(DrainMessages().empty());
    clock.AdvanceMilliseconds(19);
    EXPECT_TRUE(DrainMessages().empty());
    clock.AdvanceMilliseconds(100);
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.wParam, id);
    EXPECT_TRUE(DrainMessages().empty()) << "five missed periods are one message";
    clock.AdvanceMilliseconds(20);
    EXPECT_EQ(DrainMessages(), std::vector<UINT>{WM_TIMER});
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
  });
}

TEST(MessageQueue, ElapseBelowTheMinimumIsTenMilliseconds) {
  OnFreshThread([] {
    platform::TestClock clock;
    platform::ScopedProcessClock useClock(clock);
    SetTimer(nullptr, 0, 1, nullptr);
    clock.AdvanceMilliseconds(9);
    EXPECT_TRUE(DrainMessages().empty());
    clock.AdvanceMilliseconds(1);
    EXPECT_EQ(DrainMessages(), std::vector<UINT>{WM_TIMER});
  });
}

TEST(MessageQueue, AThreadTimerSetInTicksIsDueToTheTickWithoutTheFloor) {
  OnFreshThread([] {
    platform::TestClock clock;
    platform::ScopedProcessClock useClock(clock);
    struct Case {
      platform::Ticks elapse;
    };
    for (const Case c : {Case{0}, Case{1}, Case{48125}, Case{3 * platform::kTicksPerMillisecond + 7}}) {
      const UINT_PTR id = platform::gui::SetThreadTimerTicks(c.elapse, nullptr);
      ASSERT_NE(id, 0u);
      if (c.elapse > 0) {
        clock.Advance(c.elapse - 1);
        EXPECT_TRUE(DrainMessages().empty()) << c.elapse << " ticks: not a tick early";
        clock.Advance(1);
      }
      MSG message{};
      ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) << c.elapse << " ticks: due now";
      EXPECT_EQ(message.message, WM_TIMER);
      EXPECT_EQ(message.wParam, id);
      EXPECT_TRUE(KillTimer(nullptr, id));
    }
  });
}

TEST(MessageQueue, SettingAThreadTimerAgainByItsIdentifierReplacesIt) {
  OnFreshThread([] {
    platform::TestClock clock;
    platform::ScopedProcessClock useClock(clock);
    UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
    EXPECT_EQ(SetTimer(nullptr, id, 50, nullptr), id);
    clock.AdvanceMilliseconds(10);
    EXPECT_TRUE(DrainMessages().empty());
    clock.AdvanceMilliseconds(40);
    EXPECT_EQ(DrainMessages(), std::vector<UINT>{WM_TIMER});
    EXPECT_NE(SetTimer(nullptr, 0, 10, nullptr), id) << "identifier 0 asks for a new timer";
  });
}

TEST(MessageQueue, AWorkerKillsAThreadTimerAndWakesTheWaitingThread) {
  platform::TestClock clock;
  platform::ScopedProcessClock useClock(clock);
  std::atomic<UINT_PTR> id{0};
  std::atomic<DWORD> owner{0};
  std::thread gui([&] {
    id = SetTimer(nullptr, 0, 1000, nullptr);
    owner = GetCurrentThreadId();
    id.notify_all();
    MSG message{};
    GetMessageW(&message, nullptr, 0, 0);
    EXPECT_EQ(message.message, WM_USER) << "the killed timer never came";
  });
  id.wait(0);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_TRUE(KillTimer(nullptr, id));
  clock.AdvanceMilliseconds(2000);
  PostThreadMessageW(owner, WM_USER, 0, 0);
  gui.join();
}

TEST(MessageQueue, GetMessageWaitsForAPostFromAnotherThread) {
  std::atomic<DWORD> owner{0};
  std::thread gui([&] {
    MSG message{};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    owner = GetCurrentThreadId();
    owner.notify_all();
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_USER + 7);
    EXPECT_EQ(message.wParam, 1u);
    EXPECT_EQ(message.lParam, 2);
  });
  owner.wait(0);
  EXPECT_TRUE(PostThreadMessageW(owner, WM_USER + 7, 1, 2));
  gui.join();
}

TEST(MessageQueue, PostingToNoThreadOfTheProcessFails) {
  EXPECT_FALSE(PostThreadMessageW(0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
}

std::atomic<int> gRegisteredCalls{0};
void RegisteredProcedure(HWND, UINT, UINT_PTR, DWORD) { ++gRegisteredCalls; }
std::atomic<int> gUnregisteredCalls{0};
void UnregisteredProcedure(HWND, UINT, UINT_PTR, DWORD) { ++gUnregisteredCalls; }

TEST(MessageQueue, DispatchCallsOnlyTimerProceduresThatSetTimerRegistered) {
  gRegisteredCalls = 0;
  gUnregisteredCalls = 0;
  OnFreshThread([] {
    platform::TestClock clock;
    platform::ScopedProcessClock useClock(clock);
    UINT_PTR id = SetTimer(nullptr, 0, 10, RegisteredProcedure);
    PostThreadMessageW(GetCurrentThreadId(), WM_TIMER, 0, reinterpret_cast<LPARAM>(&UnregisteredProcedure));
    PostThreadMessageW(GetCurrentThreadId(), WM_TIMER, 0, reinterpret_cast<LPARAM>(&RegisteredProcedure));
    clock.AdvanceMilliseconds(10);
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&message);
    }
    EXPECT_EQ(gUnregisteredCalls, 0) << "a posted address is not run";
    EXPECT_EQ(gRegisteredCalls, 2) << "the posted one and the timer's own";
    KillTimer(nullptr, id);
  });
}

TEST(MessageQueue, PeekWithoutRemoveLeavesTheMessage) {
  OnFreshThread([] {
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    MSG message{};
    EXPECT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  });
}

// A display's connection as a thread's queue sees it: a descriptor that poll
// watches, and events that a call waiting for a reply has already read off
// the wire into a queue of the connection's own, where poll does not see them.
class Connection final : public platform::gui::QueueSource {
 public:
  Connection() : descriptor_(eventfd(0, EFD_NONBLOCK)) {}
  ~Connection() override { close(descriptor_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Descriptor() const override { return descriptor_; }
  void Pump() override {
    eventfd_t drained = 0;
    eventfd_read(descriptor_, &drained);
    std::vector<UINT> events;
    {
      std::lock_guard lock(mutex_);
      events.swap(readAhead_);
    }
    for (UINT event : events) PostThreadMessageW(GetCurrentThreadId(), event, 0, 0);
    ++reads;
    reads.notify_all();
  }
  // An event already read off the wire: the descriptor stays quiet.
  void ReadAhead(UINT event) {
    std::lock_guard lock(mutex_);
    readAhead_.push_back(event);
  }
  bool AllRead() {
    std::lock_guard lock(mutex_);
    return readAhead_.empty();
  }
  // An event that comes over the wire, from any thread.
  void Arrive(UINT event) {
    ReadAhead(event);
    eventfd_write(descriptor_, 1);
  }

  std::atomic<int> reads{0};

 private:
  int descriptor_;
  std::mutex mutex_;
  std::vector<UINT> readAhead_;
};

// GetMessage with a timer of 30 s as the limit of patience, which only a
// message that never comes reaches: the message it took, WM_TIMER when
// nothing else came.
UINT GetWithPatience() {
  const UINT_PTR patience = SetTimer(nullptr, 0, 30000, nullptr);
  MSG message{};
  GetMessageW(&message, nullptr, 0, 0);
  KillTimer(nullptr, patience);
  return message.message;
}

// The message loop reads the display before it sleeps, since events may wait
// where poll cannot see them, and after a wait only when its descriptor woke
// it: a timer that fires 60 times a second costs one read of the connection
// a tick. Whatever may have read events off the wire since the last read (the
// program between messages, a window procedure answering another thread) makes
// it read again before the next wait, and a message sent from another thread is
// answered only after what came before it was read.
TEST(MessageQueue, TheLoopReadsTheDisplayBeforeItSleepsAndOnlyWhenItsDescriptorWokeIt) {
  platform::gui::headless::Use();
  OnFreshThread([] {
    Connection connection;
    platform::gui::testing::MessageLog log;
    const HWND window = log.Create(WS_OVERLAPPED, RECT{0, 0, 10, 10});
    platform::gui::ThreadQueue::Current().SetSource(&connection);

    const UINT_PTR tick = SetTimer(nullptr, 0, 10, nullptr);
    MSG message{};
    GetMessageW(&message, nullptr, 0, 0);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(connection.reads, 1) << "a timer's wake with nothing on the wire";
    KillTimer(nullptr, tick);

    connection.ReadAhead(WM_USER + 1);
    EXPECT_EQ(GetWithPatience(), static_cast<UINT>(WM_USER + 1)) << "read ahead by the program between messages";

    // The other thread acts once the loop has read the connection, so the
    // loop is past its first read, waiting or about to.
    const auto onceTheLoopRead = [&](std::function<void()> act) {
      const int before = connection.reads;
      return std::thread([&connection, before, act] {
        connection.reads.wait(before);
        act();
      });
    };
    std::thread wire = onceTheLoopRead([&connection] { connection.Arrive(WM_USER + 2); });
    EXPECT_EQ(GetWithPatience(), static_cast<UINT>(WM_USER + 2)) << "arrived on the wire during the wait";
    wire.join();

    std::optional<bool> readBeforeTheAnswer;
    log.handler = [&](HWND, UINT sent, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (sent == WM_APP) connection.ReadAhead(WM_USER + 3);
      if (sent == WM_APP + 1) {
        readBeforeTheAnswer = connection.AllRead();
        PostThreadMessageW(GetCurrentThreadId(), WM_USER + 5, 0, 0);
      }
      return std::nullopt;
    };
    std::thread sender = onceTheLoopRead([window] { SendMessageW(window, WM_APP, 0, 0); });
    EXPECT_EQ(GetWithPatience(), static_cast<UINT>(WM_USER + 3)) << "read ahead by a procedure answering a thread";
    sender.join();

    // What came before a message another thread sends is read before the
    // answer, which may depend on it.
    std::thread arriving([&connection, window] {
      connection.Arrive(WM_USER + 4);
      SendMessageW(window, WM_APP + 1, 0, 0);
    });
    while (!platform::gui::ThreadQueue::Current().SentWaiting()) std::this_thread::yield();
    // The event and what the answer posted, in either order.
    std::set<UINT> taken;
    while (taken.size() < 2 && !taken.contains(WM_TIMER)) taken.insert(GetWithPatience());
    arriving.join();
    EXPECT_EQ(taken, (std::set<UINT>{WM_USER + 4, WM_USER + 5}));
    EXPECT_EQ(readBeforeTheAnswer, true);

    platform::gui::ThreadQueue::Current().SetSource(nullptr);
    DestroyWindow(window);
  });
}

}  // namespace
