/*
 * Runs jobs on a pool of threads that grows on demand, with one queue for each process and a list
 * of the processes whose turn comes next. Submit queues a job and lists its process if that may
 * run another; Work takes the front process, runs one of its jobs outside the lock and lists the
 * process again at the back. runnable_ is the sum of RunnableOf over the queues, so a change to a
 * queue is enclosed by taking its old share off and adding its new one, all under mutex_.
 */
#include "platform/ipc/RequestWorkers.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

namespace platform::ipc {

RequestWorkers::RequestWorkers(std::size_t threads, std::size_t perProcess)
    : maxThreads_(std::max<std::size_t>(threads, 1)), perProcess_(std::max<std::size_t>(perProcess, 1)) {
  // Holds the new thread at the start of Work until idle_ counts it.
  std::lock_guard guard(mutex_);
  AddThreadLocked();
}

RequestWorkers::~RequestWorkers() { Stop(); }

std::size_t RequestWorkers::RunnableOf(const Queue& queue) const {
  // With perProcess_ at 4, three jobs running and five waiting, one may run: min(5, 4 - 3). The
  // first test keeps the subtraction from wrapping.
  return queue.running >= perProcess_ ? 0 : std::min(queue.jobs.size(), perProcess_ - queue.running);
}

void RequestWorkers::TakeTurnLocked(pid_t process, Queue& queue) {
  if (queue.inTurn || RunnableOf(queue) == 0) return;
  queue.inTurn = true;
  turns_.push_back(process);
}

void RequestWorkers::AddThreadLocked() {
  // Comes before the count, so a thread that fails to start leaves idle_ as it was.
  threads_.emplace_back([this] { Work(); });
  // Free from its start: the jobs that come meanwhile count on it.
  ++idle_;
}

void RequestWorkers::GrowLocked() {
  // A thread that was notified but has not woken still counts as idle, and its job as runnable, so
  // the two balance: 3 runnable against 1 idle and 1 lingering starts one thread.
  if (!stopping_ && runnable_ > idle_ + lingering_ && threads_.size() < maxThreads_) StartThreadLocked();
}

void RequestWorkers::StartThreadLocked() {
  try {
    AddThreadLocked();
  } catch (const std::exception& error) {
    if (!startFailed_) {
      std::fprintf(stderr, "device listener: cannot start another thread (%s); requests wait for those that run\n",
                   error.what());
    }
    startFailed_ = true;
  }
}

void RequestWorkers::Submit(pid_t process, Job job) {
  {
    std::lock_guard guard(mutex_);
    if (stopping_) return;
    Queue& queue = queues_[process];
    runnable_ -= RunnableOf(queue);
    queue.jobs.push_back(std::move(job));
    runnable_ += RunnableOf(queue);
    TakeTurnLocked(process, queue);
    GrowLocked();
  }
  work_.notify_one();
}

bool RequestWorkers::Linger(pid_t process, int fd, int milliseconds) {
  {
    std::lock_guard guard(mutex_);
    const auto own = queues_.find(process);
    if (runnable_ > idle_ + lingering_ || (own != queues_.end() && !own->second.jobs.empty())) return false;
    ++lingering_;
  }
  pollfd readable{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&readable, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  std::lock_guard guard(mutex_);
  --lingering_;
  // Jobs that counted on this thread may need another now, as its own job can go on for long.
  GrowLocked();
  return ready > 0;
}

void RequestWorkers::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    for (auto& [process, queue] : queues_) {
      // The entries themselves stay, because a job under way still holds a reference to its Queue.
      queue.jobs.clear();
      queue.inTurn = false;
    }
    turns_.clear();
    runnable_ = 0;
    // Joined outside the lock, which the workers need in order to finish. A second Stop finds no
    // threads left; a job must not call Stop, as its thread would join itself.
    threads.swap(threads_);
  }
  work_.notify_all();
  for (auto& thread : threads) thread.join();
}

void RequestWorkers::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (stopping_) return;
    --idle_;
    const pid_t process = turns_.front();
    turns_.pop_front();
    Queue& queue = queues_[process];
    queue.inTurn = false;
    runnable_ -= RunnableOf(queue);
    Job job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    ++queue.running;
    runnable_ += RunnableOf(queue);
    // The process's next job waits behind every other process's.
    TakeTurnLocked(process, queue);
    GrowLocked();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "device listener: serving a request ended with an exception: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "device listener: serving a request ended with an exception\n");
    }
    // Destroys what the job captured while the lock is free, so a destructor that calls Submit
    // does not deadlock.
    job = nullptr;
    lock.lock();
    // Only a queue with nothing running nor waiting goes: this one stays until here.
    runnable_ -= RunnableOf(queue);
    --queue.running;
    runnable_ += RunnableOf(queue);
    TakeTurnLocked(process, queue);
    if (queue.jobs.empty() && queue.running == 0) queues_.erase(process);
    ++idle_;
    GrowLocked();
  }
}

}  // namespace platform::ipc
