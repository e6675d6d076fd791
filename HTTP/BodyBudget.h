#pragma once

#include <atomic>
#include <cstddef>

namespace HTTP {

// The bytes that the request bodies in flight may hold together. Each request
// claims what its body grows to and gives it all back when it is done, so
// many clients that announce large bodies and send little cost little, and
// many that do send cannot take the process's memory between them.
class BodyBudget {
 public:
  explicit BodyBudget(size_t bytes) : available_(bytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // One request's share, returned when it goes.
  class Claim {
   public:
    explicit Claim(BodyBudget& budget) : budget_(budget) {}
    ~Claim() { budget_.available_.fetch_add(held_); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // Grows the share to `bytes`; false, with the share unchanged, when the
    // budget does not have the difference.
    bool GrowTo(size_t bytes);

   private:
    BodyBudget& budget_;
    size_t held_ = 0;
  };

 private:
  std::atomic<size_t> available_;
};

}  // namespace HTTP
