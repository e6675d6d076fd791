/*
 * Parks callers in a shared list until a check on the work loop or a time-out gives them a
 * response. Wait adds the request to the list before it triggers, and Check then polls what it
 * took from the list and puts back what is unfinished. The two threads meet in the Request: Poll
 * stores a result and signals, and WaitFor takes it.
 */
#include "HTTP/LongPollProcessor.h"

#include <utility>

#include "platform/clock/Clock.h"

namespace {

// Past this a wait is as good as endless, and the deadline stays far from overflow.
constexpr platform::Ticks kLongestWait = 1'000'000'000 * platform::kTicksPerSecond;

// Seconds to ticks by truncation; zero or less (NaN included) means "already due".
platform::Ticks TimeoutTicks(double seconds) {
  const double ticks = seconds * static_cast<double>(platform::kTicksPerSecond);
  if (!(ticks > 0)) return 0;
  // The comparison is made in double first, because casting a value outside the integer's range is
  // undefined.
  return ticks >= static_cast<double>(kLongestWait) ? kLongestWait : static_cast<platform::Ticks>(ticks);
}

}  // namespace

LongPollProcessor::LongPollProcessor(WorkLoop* loop) : workItem(loop, [this] { return Check(); }) {}

LongPollProcessor::~LongPollProcessor() = default;

HTTP::Response LongPollProcessor::Wait(Producer producer, std::optional<Timeout> timeout) {
  auto request = std::make_shared<Request>(std::move(producer));
  {
    std::lock_guard lock(mutex);
    parked.push_back(request);
    ++held;
  }
  heldChanged.notify_all();
  // Lowers the count however Wait ends, an exception included.
  struct Leaving {
    LongPollProcessor& poll;
    ~Leaving() {
      std::lock_guard lock(poll.mutex);
      --poll.held;
    }
  } leaving{*this};
  Trigger();
  return request->WaitFor(std::move(timeout));
}

bool LongPollProcessor::WaitForHeld(std::size_t count, std::chrono::milliseconds within) {
  std::unique_lock lock(mutex);
  return heldChanged.wait_for(lock, within, [&] { return held >= count; });
}

void LongPollProcessor::Trigger() { workItem.Trigger(); }

bool LongPollProcessor::Check() {
  std::vector<std::shared_ptr<Request>> polling;
  {
    std::lock_guard lock(mutex);
    // A request parked while the producers run lands in the emptied list and waits for its own
    // trigger.
    polling.swap(parked);
  }
  std::vector<std::shared_ptr<Request>> waiting;
  for (auto& request : polling) {
    if (!request->Poll()) waiting.push_back(std::move(request));
  }
  std::lock_guard lock(mutex);
  // Appends rather than assigns, since new requests may have been parked meanwhile.
  parked.insert(parked.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
  return true;
}

bool LongPollProcessor::Request::Poll() {
  {
    std::lock_guard lock(mutex);
    if (done) return true;
  }
  // Run without the lock, so a slow producer cannot hold the waiter past its deadline.
  auto answer = producer();
  if (!answer) return false;
  std::lock_guard lock(mutex);
  SetResult(std::move(*answer));
  condition.notify_all();
  return true;
}

void LongPollProcessor::Request::SetResult(HTTP::Response response) {
  result = std::make_unique<HTTP::Response>(std::move(response));
}

HTTP::Response LongPollProcessor::Request::WaitFor(std::optional<Timeout> timeout) {
  std::unique_lock lock(mutex);
  if (timeout) {
    platform::Clock& clock = platform::ProcessClock();
    const platform::Ticks limit = TimeoutTicks(timeout->seconds);
    const platform::Ticks deadline = clock.Now() + limit;
    // A result that is already there wins over a deadline that has passed.
    while (!result) {
      if (limit == 0 || clock.Now() >= deadline) {
        SetResult(std::move(timeout->response));
        break;
      }
      clock.WaitUntil(condition, lock, deadline);
    }
  } else {
    condition.wait(lock, [this] { return result != nullptr; });
  }
  // Tells the next check to drop this request instead of parking it again.
  done = true;
  HTTP::Response answer = std::move(*result);
  result.reset();
  return answer;
}
