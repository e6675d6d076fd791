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
  explicit HeldRequestLimit(size_t maximum) : places_(maximum) {}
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

  // A place, or nothing when every place is taken.
  std::optional<Place> Take() {
    if (!places_.TryTake(1)) return std::nullopt;
    return Place(*this);
  }

 private:
  Allowance places_;
};

}  // namespace HTTP
