#pragma once

#include <cstdlib>

namespace HTTP::fuzz {

// A broken property is a crash, which the fuzzer then reports with its input.
inline void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace HTTP::fuzz
