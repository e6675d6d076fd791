#pragma once

#include <cstddef>
#include <optional>

#include "HTTP/Allowance.h"

namespace HTTP {

// How many requests the long-poll processors of a server may hold at once.
// Each held request keeps a thread of the server's pool; the limit, well below
// the pool's size, leaves threads for every other request.
class HeldRequestLimit {
 public:
  explicit HeldRequestLimit(size_t maximum) : maximum_(maximum), places_(maximum) {}
  HeldRequestLimit(const HeldRequestLimit&) = delete;
  HeldRequestLimit& operator=(const HeldRequestLimit&) = delete;

  // One held request's place, given back when it ends.
  class Place {
   public:
    explicit Place(HeldRequestLimit& limit) : limit_(&limit) {}
    Place(Place&& other) noexcept : limit_(other.limit_) { other.limit_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (limit_) limit_->places_.GiveBack(1);
    }

   private:
    HeldRequestLimit* limit_;
  };

  // A place, or nothing when every place is taken, or when taking one would
  // leave fewer than `leaving` for others.
  std::optional<Place> Take(size_t leaving = 0) {
    if (!places_.TryTake(1, leaving)) return std::nullopt;
    return Place(*this);
  }
  size_t Maximum() const { return maximum_; }

 private:
  const size_t maximum_;
  Allowance places_;
};

}  // namespace HTTP
