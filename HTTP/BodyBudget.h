#pragma once

#include <cstddef>

#include "HTTP/Allowance.h"

namespace HTTP {

// The bytes that the request bodies in flight may hold together. Each request
// claims what its body grows to and gives it all back when it is done, so
// many clients that announce large bodies and send little cost little, and
// many that do send cannot take the process's memory between them.
class BodyBudget {
 public:
  explicit BodyBudget(size_t bytes) : bytes_(bytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // One request's share, returned when it goes.
  class Claim {
   public:
    explicit Claim(BodyBudget& budget) : budget_(budget) {}
    ~Claim() { budget_.bytes_.GiveBack(held_); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // Grows the share to `bytes`; false, with the share unchanged, when the
    // budget does not have the difference.
    bool GrowTo(size_t bytes) {
      if (bytes <= held_) return true;
      if (!budget_.bytes_.TryTake(bytes - held_)) return false;
      held_ = bytes;
      return true;
    }

   private:
    BodyBudget& budget_;
    size_t held_ = 0;
  };

 private:
  Allowance bytes_;
};

}  // namespace HTTP
