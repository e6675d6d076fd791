/*
 * Keeps call times in a vector sized up front, so Add neither allocates nor locks. Add publishes
 * each entry through kept_, and WriteTo reads no further than that count. Only one thread at a
 * time may call Add, since it loads and stores the index separately.
 */
#include "tools/lossmeter/PeriodTimes.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace lossmeter {

PeriodTimes::PeriodTimes(std::size_t calls) : times_(calls, 0) {}

void PeriodTimes::Add(Clock::time_point time) {
  const std::size_t at = kept_.load(std::memory_order_relaxed);
  if (at == times_.size()) {
    notKept_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  times_[at] = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // Stored after the time, with release, so whoever reads this count through Kept() sees the entry
  // too.
  kept_.store(at + 1, std::memory_order_release);
}

std::string PeriodTimes::WriteTo(const std::filesystem::path& file) const {
  std::ofstream out(file);
  const std::size_t kept = Kept();
  for (std::size_t call = 0; call < kept && out; ++call) out << times_[call] << '\n';
  // Closing flushes, so a late write error still reaches the check below.
  out.close();
  if (!out) return "cannot write " + file.string() + ": " + std::strerror(errno);
  return "";
}

std::string PeriodTimes::Describe(const std::filesystem::path& file) const {
  std::string text = "period times: " + std::to_string(Kept()) + " calls to " + file.string();
  if (NotKept() > 0) text += ", " + std::to_string(NotKept()) + " more past the room kept for them not written";
  return text;
}

}  // namespace lossmeter
