/*
 * Keeps one tally of named calls for the whole process, filled by CountCall and read by CallCount,
 * which answers 0 for a name not counted since the last reset. One mutex guards every access to
 * the map.
 */
#include "platform/gui/gdiplus/CallLog.h"

#include <map>
#include <mutex>
#include <string>

namespace Gdiplus {
namespace {

struct Counts {
  std::mutex mutex;
  // The transparent comparison lets find take a string_view without building a string.
  std::map<std::string, int, std::less<>> calls;
};

Counts& TheCounts() {
  static Counts counts;
  return counts;
}

}  // namespace

void CountCall(std::string_view entry) {
  Counts& counts = TheCounts();
  std::lock_guard lock(counts.mutex);
  auto found = counts.calls.find(entry);
  if (found == counts.calls.end()) {
    counts.calls.emplace(std::string(entry), 1);
  } else {
    ++found->second;
  }
}

int CallCount(std::string_view entry) {
  Counts& counts = TheCounts();
  std::lock_guard lock(counts.mutex);
  auto found = counts.calls.find(entry);
  return found == counts.calls.end() ? 0 : found->second;
}

void ResetCallCounts() {
  Counts& counts = TheCounts();
  std::lock_guard lock(counts.mutex);
  counts.calls.clear();
}

}  // namespace Gdiplus
