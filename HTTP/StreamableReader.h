#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "HTTP/Streamable.h"

namespace quvo {

// Sources answer 0 bytes now and then; one that does so without end is broken and
// is reported as failed after this many empty reads in a row.
inline constexpr int kMaxEmptyReadsInARow = 64;

struct ReadAllResult {
  std::string bytes;
  bool failed = false;  // the body broke off (or never moved); bytes hold what came
};

// Reads a body to its end in chunks of chunkSize, offsets counted from 0. A
// body longer than `limit` is read no further and counts as failed.
ReadAllResult ReadAll(Streamable& body, size_t chunkSize = 4096, size_t limit = SIZE_MAX);

}  // namespace quvo
