// Completions reach their routines one at a time and in the order the bus
// ended them whichever threads drain: a frame thread that finds another
// thread delivering leaves what it queued to that one.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/IoManager.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/usb/CompletionQueue.h"

namespace platform::usb {
namespace {

struct Delivered {
  std::mutex lock;
  std::vector<std::pair<int, std::thread::id>> order;  // request, thread
};

// A request of a driver below, its routine noting where it completed; the
// first one's routine can be made to wait inside.
struct Request {
  int number = 0;
  Delivered* delivered = nullptr;
  std::promise<void>* inside = nullptr;
  std::shared_future<void> letGo;
  PIRP irp = nullptr;

  Request(int n, Delivered& d) : number(n), delivered(&d), irp(IoAllocateIrp(1, FALSE)) {
    IoSetCompletionRoutine(irp, Completed, this, TRUE, TRUE, TRUE);
    irp->CurrentLocation = 0;  // as the driver below took it
  }
  ~Request() { IoFreeIrp(irp); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* request = static_cast<Request*>(context);
    if (request->inside) {
      request->inside->set_value();
      request->letGo.wait();
    }
    std::lock_guard guard(request->delivered->lock);
    request->delivered->order.emplace_back(request->number, std::this_thread::get_id());
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
};

TEST(CompletionQueue, AFrameThreadThatFindsAnotherDeliveringLeavesItsCompletionsToItInOrder) {
  kernel::testing::TestKernel kernel;
  CompletionQueue queue;
  Delivered delivered;
  Request first(1, delivered), second(2, delivered), third(3, delivered);
  std::promise<void> inside, letGo;
  first.inside = &inside;
  first.letGo = letGo.get_future().share();

  queue.Push({{first.irp, STATUS_SUCCESS}});
  std::thread interruptThread([&] { queue.Drain(); });
  inside.get_future().wait();
  // The interrupt thread is inside the first routine: the frame thread's
  // completions wait for it rather than overtaking the first.
  std::promise<void> frameThreadWentOn;
  std::thread frameThread([&] {
    queue.Push({{second.irp, STATUS_SUCCESS}, {third.irp, STATUS_SUCCESS}});
    queue.DrainUnlessDelivering();
    frameThreadWentOn.set_value();
  });
  const bool wentOn = frameThreadWentOn.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  letGo.set_value();
  frameThread.join();
  EXPECT_TRUE(wentOn) << "the frame thread waited for the delivering thread";
  const std::thread::id deliverer = interruptThread.get_id();
  interruptThread.join();

  const std::vector<std::pair<int, std::thread::id>> expected = {{1, deliverer}, {2, deliverer}, {3, deliverer}};
  EXPECT_EQ(delivered.order, expected);

  // With none delivering, the frame thread completes what it queued itself.
  delivered.order.clear();
  Request fourth(4, delivered);
  queue.Push({{fourth.irp, STATUS_SUCCESS}});
  queue.DrainUnlessDelivering();
  const std::vector<std::pair<int, std::thread::id>> here = {{4, std::this_thread::get_id()}};
  EXPECT_EQ(delivered.order, here);
}

}  // namespace
}  // namespace platform::usb
