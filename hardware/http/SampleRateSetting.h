#pragma once
// How the interface takes a sample rate written to its datastore: a rate the
// interface can run at, written to "avb/<uid>/cfg/0/current_sampling_rate"
// or to its configured rate ("ext/configuredRate"), becomes both in the same
// change of the datastore, and is handed to its clock. Host programs learn of
// the change from those two values, which a read never finds apart. Any other
// value written to either is refused, in words, and nothing changes: the
// datastore only ever shows a rate the interface runs at.

#include <cstdint>
#include <functional>
#include <string>

#include "hardware/http/Datastore.h"

namespace hardware::http {

// Whether the interface can run at `rate`.
bool IsSupportedRate(std::int64_t rate);
// Where the interface `uid`'s rate is written in its datastore.
std::string SamplingRatePath(const std::string& uid);
// Why the interface cannot run at `value`; empty when it can.
std::string WhyRateRefused(const DatastoreValue& value);

class SampleRateSetting {
 public:
  using ApplyRate = std::function<void(std::uint32_t rate)>;

  // Follows `datastore` until destroyed; `apply` runs on the writer's thread,
  // for each change in the order of the datastore's versions (a change made
  // on another thread meanwhile never hands the clock an older rate after it).
  SampleRateSetting(Datastore& datastore, ApplyRate apply);

 private:
  // The datastore's paths of the rate: its own rate path and the configured rate.
  bool IsRatePath(const std::string& path) const;
  void Apply(const std::string& path, const DatastoreValue& value, std::uint64_t version);

  ApplyRate apply_;
  const std::string ratePath_;            // empty when the datastore has none
  std::uint64_t appliedVersion_ = 0;      // listeners are called one at a time
  Datastore::Subscription subscription_;  // last: it calls into the members above
};

}  // namespace hardware::http
