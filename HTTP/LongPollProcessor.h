#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HTTP/CppWorkItem.h"
#include "HTTP/Optional.h"
#include "HTTP/Response.h"

// Holds requests until their data changes. A server thread parks its request
// with a producer and blocks; every check of the parked requests runs on one
// work-loop thread whenever the owner reports a change; a request ends when
// its producer answers or its time-out passes. Time-outs run on the process
// clock, so a test clock drives them.
class LongPollProcessor {
 public:
  using Producer = std::function<quvo::optional<HTTP::Response>()>;

  // The answer given when the seconds pass before the producer answers.
  struct Timeout {
    double seconds;
    HTTP::Response response;
  };

  class Request;

  explicit LongPollProcessor(WorkLoop* loop);
  // Stops polling (waiting for a check in progress); requests still parked
  // end with their time-out answers.
  ~LongPollProcessor();
  LongPollProcessor(const LongPollProcessor&) = delete;
  LongPollProcessor& operator=(const LongPollProcessor&) = delete;

  // Parks a request and blocks until it is answered; without a time-out it
  // waits for its producer alone. The first poll runs on the loop's thread.
  HTTP::Response Wait(Producer producer, std::optional<Timeout> timeout);
  // Asks for a check of every parked request; triggers before the check runs make one check.
  void Trigger();
  // True once at least `count` requests wait in Wait at the same time, false
  // when `within` passes first: a test learns that a request is held from
  // the processor rather than from its silence.
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds within);

 private:
  bool Check();

  std::vector<std::shared_ptr<Request>> parked;
  std::size_t held = 0;  // requests inside Wait
  std::mutex mutex;      // guards parked and held
  std::condition_variable heldChanged;
  // Last, so it is gone (and no check runs) before the list it checks.
  CppWorkItem workItem;
};

// One parked request, shared by the parked list and its waiting thread.
class LongPollProcessor::Request {
 public:
  explicit Request(Producer producer) : producer(std::move(producer)) {}

  // Whether the request is finished: answered now by its producer, or taken
  // by its waiter already (then the producer is not asked).
  bool Poll();
  // The waiting half, on the parked thread.
  HTTP::Response WaitFor(std::optional<Timeout> timeout);

 private:
  void SetResult(HTTP::Response response);

  std::unique_ptr<HTTP::Response> result;
  bool done = false;
  std::mutex mutex;  // guards result and done
  std::condition_variable condition;
  Producer producer;
};
