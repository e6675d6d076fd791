#pragma once

#include <optional>

namespace quvo {

// Holds one owned value or nothing; long-poll producers answer with it.
template <typename T>
using optional = std::optional<T>;

}  // namespace quvo
