/*
 * Each read returns true only when it has changed or confirmed the caller's value from the store.
 * Absent keys and refused values both return false and leave that value alone, but only a refusal
 * is printed.
 */
#include "analyzer/windows/WindowPreferences.h"

#include <cmath>
#include <cstdio>

namespace {

void Refuse(const StringConstant& key, const char* why) {
  std::fprintf(stderr, "Preferences: \"%s\" not applied: %s\n", key.Literal(), why);
}

void RefusePair(const StringConstant& minimumKey, const StringConstant& maximumKey, const char* why) {
  std::fprintf(stderr, "Preferences: \"%s\" and \"%s\" not applied: %s\n", minimumKey.Literal(), maximumKey.Literal(),
               why);
}

}  // namespace

bool WindowPreferences::ReadInt(const StringConstant& key, std::int32_t& out) const {
  return preference_.GetInt(key, out);
}

bool WindowPreferences::ReadCount(const StringConstant& key, std::uint32_t& out) const {
  // Read as signed first, so that a stored -1 is refused instead of turning into a huge count.
  std::int32_t stored = 0;
  if (!preference_.GetInt(key, stored)) return false;
  if (stored < 0) {
    Refuse(key, "a count cannot be negative");
    return false;
  }
  out = static_cast<std::uint32_t>(stored);
  return true;
}

bool WindowPreferences::ReadFloat(const StringConstant& key, float& out) const {
  float stored = out;
  if (!preference_.GetFloat(key, stored)) return false;
  if (!std::isfinite(stored)) {
    Refuse(key, "not a finite number");
    return false;
  }
  out = stored;
  return true;
}

// A span exactly equal to the gap is accepted: with a gap of 10, limits of 20 and 30 pass, while
// 20 and 29 are refused.
bool WindowPreferences::ReadRange(const StringConstant& minimumKey, const StringConstant& maximumKey, float& minimum,
                                  float& maximum, float gap) const {
  // An end without a stored value keeps the caller's, and is then checked together with the stored
  // one.
  float low = minimum;
  float high = maximum;
  const bool haveLow = preference_.GetFloat(minimumKey, low);
  const bool haveHigh = preference_.GetFloat(maximumKey, high);
  if (!haveLow && !haveHigh) return false;
  // One bad limit refuses both, so a stored end is never paired with a default it was not checked
  // against.
  if (!std::isfinite(low) || !std::isfinite(high)) {
    RefusePair(minimumKey, maximumKey, "a limit is not a finite number");
    return false;
  }
  // In double: the difference of two large floats must not round the gap away.
  if (static_cast<double>(high) - static_cast<double>(low) < static_cast<double>(gap)) {
    RefusePair(minimumKey, maximumKey, "the minimum is not below the maximum");
    return false;
  }
  minimum = low;
  maximum = high;
  return true;
}
