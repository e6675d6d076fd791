#pragma once
// How the interface takes a sample rate written to its datastore: a rate the
// interface can run at, written to "avb/<uid>/cfg/0/current_sampling_rate",
// becomes its configured rate ("ext/configuredRate") in the same change of
// the datastore, and is handed to its clock. Host programs learn of the change
// from those two values, which a read never finds apart.

#include <cstdint>
#include <functional>
#include <string>

#include "hardware/http/Datastore.h"

namespace hardware::http {

// Whether the interface can run at `rate`.
bool IsSupportedRate(std::int64_t rate);
// Where the interface `uid`'s rate is written in its datastore.
std::string SamplingRatePath(const std::string& uid);

class SampleRateSetting {
 public:
  using ApplyRate = std::function<void(std::uint32_t rate)>;

  // Follows `datastore` until destroyed; `apply` runs on the writer's thread.
  SampleRateSetting(Datastore& datastore, ApplyRate apply);

 private:
  ApplyRate apply_;
  Datastore::Subscription subscription_;  // last: it calls into the members above
};

}  // namespace hardware::http
