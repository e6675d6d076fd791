#pragma once
// What a host saw of the periods the driver delivered: each call of its audio
// callback is stamped on the monotonic clock, and the time the calls span says
// how many periods there were. A period missed (the host's thread woke after
// the driver had moved on to the next one, so one wake-up served two) shows as
// a gap without a call. A thread that reads only the newest half of two
// periods handed over within one wake-up is called for the same half twice,
// one call after the other, and the older period is lost (unless the driver
// counts its periods: one that restores periods it kept calls back for the
// same half in a row, each a period of its own). Where
// the driver counts the periods its interface ran and lost, the meter takes
// its count too, and the larger of the two: a period played late leaves no
// mark in the calls, and periods handed over faster than the clock fill the
// time with calls the interface did not run.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lossmeter {

struct PeriodLoss {
  std::uint64_t periods = 0;   // calls of the callback
  std::uint64_t expected = 0;  // periods in the time the calls span
  std::uint64_t lost = 0;
  std::uint64_t playedLate = 0;  // of `lost`, by the driver's count
  double longestGapSeconds = 0;
  double spanSeconds = 0;
  // Of `lost`, the periods in the silences between streams, and how many such silences there were.
  std::uint64_t lostBetweenStreams = 0;
  std::uint64_t streamsJoined = 0;
};

// The driver's count of a stream's periods, as of one call: those its
// interface ran, and of them those lost, each over the life of whatever the
// driver counts for (a client, a start of the host); the meter counts from the
// stream's first call on.
struct DriverCount {
  std::uint64_t ran = 0;
  std::uint64_t lost = 0;
  std::uint64_t playedLate = 0;  // of `lost`
};

class PeriodLossMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PeriodLossMeter(double periodSeconds) : periodSeconds_(periodSeconds) {}

  // From the audio callback, once per call, with the half of the buffer
  // (0 or 1) it was called for, and the driver's count when it keeps one.
  void Period(std::uint32_t half, Clock::time_point now = Clock::now(),
              std::optional<DriverCount> counted = std::nullopt);
  // A new stream (after a reset, at a new period length). The silence from the
  // last call before to the new stream's first call is lost audio: the whole
  // periods of the new length that fit before the first call's own. What was
  // counted so far is kept.
  void Restart(double periodSeconds);
  PeriodLoss Result() const;
  // When the first and the last call of all came; none before the first.
  std::optional<Clock::time_point> FirstPeriod() const;
  std::optional<Clock::time_point> LastPeriod() const;
  // The whole periods (of the running stream's length) between the last call
  // of all and `end`: what a take that should run until `end` still lacks, 0 once its
  // calls reach it.
  std::uint64_t PeriodsShortOf(Clock::time_point end) const;

 private:
  struct Stream {
    std::uint64_t periods = 0;
    std::uint64_t unseen = 0;  // calls for the same half as the call just before
    std::uint32_t lastHalf = 0;
    Clock::time_point first, last;
    std::optional<DriverCount> firstCounted, lastCounted;  // the driver's count at the first and last call
  };
  static std::uint64_t Lost(const Stream& stream, std::uint64_t expected);
  static std::uint64_t PlayedLate(const Stream& stream);
  static std::uint64_t Expected(const Stream& stream, double periodSeconds);

  mutable std::mutex lock_;
  double periodSeconds_;
  Stream stream_;
  std::optional<Clock::time_point> firstOfAll_, lastOfAll_;
  PeriodLoss earlier_;        // of the streams before the running one
  bool joinPending_ = false;  // a stream followed a call, and its first call is still to come
  double longestGapSeconds_ = 0;
};

// `loss` counted against the whole take of `takePeriods` periods: the periods
// a take that stopped early never had are lost too.
PeriodLoss AgainstTake(PeriodLoss loss, std::uint64_t takePeriods);

// "continuity: 7500 of 7500 periods in 10.000 s, 0 lost, longest gap 1.4 ms"
std::string Describe(const PeriodLoss& loss);
// What the lost periods were, when some were: "lost: 6 periods not had whole,
// 6 played late (their output reached the interface after it played their
// place)"; empty when none was lost.
std::string DescribeLost(const PeriodLoss& loss);

// The exit code a tool ends with when audio was lost and loss is not allowed.
inline constexpr int kExitAudioLost = 3;

}  // namespace lossmeter
