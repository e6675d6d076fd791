#pragma once
// The threads that serve the requests of a device socket. Threads start as
// requests come, up to a limit, and stay; at most so many of them serve one
// process at once, so a process with many requests under way (a driver may
// keep a request waiting long) waits for its own and holds up no other, and
// processes take turns. A thread that cannot be started leaves the work to
// those that run.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::ipc {

class RequestWorkers {
 public:
  using Job = std::function<void()>;

  // Starts one thread; throws std::system_error when it cannot.
  RequestWorkers(std::size_t threads, std::size_t perProcess);
  // Stop().
  ~RequestWorkers();
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  // Runs `job` on a thread once one is free for `process`. A job that throws
  // is reported and ends there.
  void Submit(pid_t process, Job job);
  // From a job of `process`: waits up to `milliseconds` for `fd` to become
  // readable, unless a job waits that no thread would take or one of
  // `process` waits (which this thread would hold up); true when it did. A
  // job that comes meanwhile waits for this thread rather than start another.
  bool Linger(pid_t process, int fd, int milliseconds);
  // Drops the jobs that wait, lets those under way end and joins the threads.
  void Stop();

 private:
  struct Queue {
    std::deque<Job> jobs;
    std::size_t running = 0;
    bool inTurn = false;  // listed in turns_
  };

  void Work();
  // Of a queue's jobs, those its process may run now.
  std::size_t RunnableOf(const Queue& queue) const;
  // Lists the process for a turn when it has a job it may run.
  void TakeTurnLocked(pid_t process, Queue& queue);
  // Throws std::system_error when the thread cannot start.
  void AddThreadLocked();
  // Reports a thread that cannot start, once.
  void StartThreadLocked();
  // Starts a thread when a job could run that no thread would take; called
  // after every change of what runs and waits.
  void GrowLocked();

  const std::size_t maxThreads_;
  const std::size_t perProcess_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::map<pid_t, Queue> queues_;
  std::deque<pid_t> turns_;  // processes with a job they may run, in turn
  std::size_t runnable_ = 0;
  std::size_t idle_ = 0;
  std::size_t lingering_ = 0;
  bool stopping_ = false;
  bool startFailed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::ipc
