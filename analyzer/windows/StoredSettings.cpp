/*
 * Values are read into locals and copied to the caller's variable only after passing their checks,
 * so a default survives both an absent key and a refused one. Plain integers have no check and go
 * straight to the preference group. An absent key is passed over silently, while a refused one is
 * reported.
 */
#include "analyzer/windows/StoredSettings.h"

#include <cmath>
#include <cstdio>

#include "analyzer/Source/StringConstant.h"

namespace {

void Refuse(const StringConstant& key, const char* why) {
  std::fprintf(stderr, "Preferences: \"%s\" not applied: %s\n", key.Literal(), why);
}

}  // namespace

void StoredSettings::ReadInt(const StringConstant& key, std::int32_t& value) const { group_.GetInt(key, value); }

void StoredSettings::ReadFlag(const StringConstant& key, bool& value) const {
  std::int32_t stored = 0;
  if (group_.GetInt(key, stored)) value = stored != 0;
}

void StoredSettings::ReadFloat(const StringConstant& key, float& value) const {
  float stored = 0.0f;
  if (!group_.GetFloat(key, stored)) return;
  if (!std::isfinite(stored)) {
    Refuse(key, "not a finite number");
    return;
  }
  value = stored;
}

void StoredSettings::ReadAxis(const StringConstant& minimumKey, const StringConstant& maximumKey, float& minimum,
                              float& maximum, float gap) const {
  float low = minimum;
  float high = maximum;
  // Both keys are looked up before any test, so two bad ends are both reported.
  const bool hasLow = group_.GetFloat(minimumKey, low);
  const bool hasHigh = group_.GetFloat(maximumKey, high);
  if (!hasLow && !hasHigh) return;
  bool finite = true;
  if (hasLow && !std::isfinite(low)) {
    Refuse(minimumKey, "not a finite number");
    finite = false;
  }
  if (hasHigh && !std::isfinite(high)) {
    Refuse(maximumKey, "not a finite number");
    finite = false;
  }
  if (!finite) return;
  // With a kept maximum of 20000 and a gap of 10, a stored minimum of 19995 is refused, as 20005
  // is not below 20000. The negated form also refuses when a value is not a number.
  if (!(low + gap < high)) {
    const StringConstant& named = hasLow ? minimumKey : maximumKey;
    Refuse(named, "the axis minimum must lie below its maximum");
    if (hasLow && hasHigh) Refuse(maximumKey, "the axis minimum must lie below its maximum");
    return;
  }
  minimum = low;
  maximum = high;
}
