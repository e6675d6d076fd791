/*
 * Raises a claim to a new total by taking just the difference, retrying when another thread
 * changed the count.
 */
#include "HTTP/BodyBudget.h"

namespace HTTP {

bool BodyBudget::Claim::GrowTo(size_t bytes) {
  if (bytes <= held_) return true;
  const size_t more = bytes - held_;
  size_t available = budget_.available_.load();
  do {
    if (available < more) return false;
  } while (!budget_.available_.compare_exchange_weak(available, available - more));
  held_ = bytes;
  return true;
}

}  // namespace HTTP
