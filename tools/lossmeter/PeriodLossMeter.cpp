#include "tools/lossmeter/PeriodLossMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lossmeter {

void PeriodLossMeter::Period(std::uint32_t half, Clock::time_point now, std::optional<DriverCount> counted) {
  std::lock_guard guard(lock_);
  if (counted) {
    if (!stream_.firstCounted) stream_.firstCounted = counted;
    stream_.lastCounted = counted;
  }
  if (joinPending_) {
    joinPending_ = false;
    const double silence = std::chrono::duration<double>(now - *lastOfAll_).count();
    const auto periods = std::llround(silence / periodSeconds_) - 1;
    earlier_.lostBetweenStreams += static_cast<std::uint64_t>(std::max<long long>(0, periods));
    ++earlier_.streamsJoined;
  }
  if (!firstOfAll_) firstOfAll_ = now;
  lastOfAll_ = now;
  if (stream_.periods++ == 0) {
    stream_.first = stream_.last = now;
    stream_.lastHalf = half;
    return;
  }
  const double gap = std::chrono::duration<double>(now - stream_.last).count();
  longestGapSeconds_ = std::max(longestGapSeconds_, gap);
  // Within a period and a half the driver handed over one period, so the
  // half must have changed; after a longer gap the time counts what was lost.
  // A driver that counts says itself: it may call back for the same half in
  // a row, periods restored there from its history.
  if (!counted && half == stream_.lastHalf && gap < 1.5 * periodSeconds_) ++stream_.unseen;
  stream_.lastHalf = half;
  stream_.last = now;
}

// A call for the half the last call had read brought no new period.
std::uint64_t PeriodLossMeter::Lost(const Stream& stream, std::uint64_t expected) {
  const std::uint64_t byTime = expected - std::min(expected, stream.periods - stream.unseen);
  if (!stream.firstCounted) return byTime;
  return std::max(byTime, stream.lastCounted->lost - stream.firstCounted->lost);
}

std::uint64_t PeriodLossMeter::PlayedLate(const Stream& stream) {
  return stream.firstCounted ? stream.lastCounted->playedLate - stream.firstCounted->playedLate : 0;
}

void PeriodLossMeter::Restart(double periodSeconds) {
  std::lock_guard guard(lock_);
  const std::uint64_t expected = Expected(stream_, periodSeconds_);
  earlier_.periods += stream_.periods;
  earlier_.expected += expected;
  earlier_.lost += Lost(stream_, expected);
  earlier_.playedLate += PlayedLate(stream_);
  earlier_.spanSeconds += std::chrono::duration<double>(stream_.last - stream_.first).count();
  stream_ = {};
  periodSeconds_ = periodSeconds;
  joinPending_ = lastOfAll_.has_value();
}

std::uint64_t PeriodLossMeter::Expected(const Stream& stream, double periodSeconds) {
  if (stream.periods == 0) return 0;
  // Calls come late and early around their period's time; the span from the
  // first to the last holds a whole number of periods. A first call more than
  // half a period later than the last (each against its period's time) makes
  // the span a period short, and the stream spanned at least the periods its
  // calls brought.
  const double span = std::chrono::duration<double>(stream.last - stream.first).count();
  const auto spanned = static_cast<std::uint64_t>(std::llround(span / periodSeconds)) + 1;
  const std::uint64_t ran = stream.firstCounted ? stream.lastCounted->ran - stream.firstCounted->ran + 1 : 0;
  return std::max({spanned, stream.periods - stream.unseen, ran});
}

PeriodLoss PeriodLossMeter::Result() const {
  std::lock_guard guard(lock_);
  PeriodLoss result = earlier_;
  const std::uint64_t expected = Expected(stream_, periodSeconds_);
  result.periods += stream_.periods;
  result.expected += expected;
  result.lost += Lost(stream_, expected);
  result.playedLate += PlayedLate(stream_);
  result.spanSeconds += std::chrono::duration<double>(stream_.last - stream_.first).count();
  result.longestGapSeconds = longestGapSeconds_;
  result.expected += result.lostBetweenStreams;
  result.lost += result.lostBetweenStreams;
  return result;
}

std::optional<PeriodLossMeter::Clock::time_point> PeriodLossMeter::FirstPeriod() const {
  std::lock_guard guard(lock_);
  return firstOfAll_;
}

std::optional<PeriodLossMeter::Clock::time_point> PeriodLossMeter::LastPeriod() const {
  std::lock_guard guard(lock_);
  return lastOfAll_;
}

std::uint64_t PeriodLossMeter::PeriodsShortOf(Clock::time_point end) const {
  std::lock_guard guard(lock_);
  if (!lastOfAll_ || end <= *lastOfAll_) return 0;
  // A call ends its period: only periods wholly after the last are missing.
  return static_cast<std::uint64_t>(std::chrono::duration<double>(end - *lastOfAll_).count() / periodSeconds_);
}

PeriodLoss AgainstTake(PeriodLoss loss, std::uint64_t takePeriods) {
  if (takePeriods > loss.expected) {
    loss.lost += takePeriods - loss.expected;
    loss.expected = takePeriods;
  }
  return loss;
}

std::string Describe(const PeriodLoss& loss) {
  char line[160];
  std::snprintf(line, sizeof line, "continuity: %llu of %llu periods in %.3f s, %llu lost, longest gap %.1f ms",
                static_cast<unsigned long long>(loss.periods), static_cast<unsigned long long>(loss.expected),
                loss.spanSeconds, static_cast<unsigned long long>(loss.lost), loss.longestGapSeconds * 1000);
  return line;
}

std::string DescribeLost(const PeriodLoss& loss) {
  if (loss.lost == 0) return "";
  const std::uint64_t late = std::min(loss.playedLate, loss.lost);
  char line[192];
  std::snprintf(line, sizeof line,
                "lost: %llu %s not had whole, %llu played late (their output reached the interface after it played "
                "their place)",
                static_cast<unsigned long long>(loss.lost - late), loss.lost - late == 1 ? "period" : "periods",
                static_cast<unsigned long long>(late));
  return line;
}

}  // namespace lossmeter
