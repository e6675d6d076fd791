#pragma once
// Little-endian 32-bit integers on the proxy's message streams.

#include <cstdint>
#include <istream>
#include <ostream>

namespace HTTPProxy {

void WriteU32(std::ostream& out, std::uint32_t value);

// False (and the stream failed) when fewer than four bytes remain.
bool ReadU32(std::istream& in, std::uint32_t& value);

}  // namespace HTTPProxy
