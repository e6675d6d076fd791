#pragma once
// The 16 bytes that open every proxy message, request or response.

#include <cstdint>
#include <istream>
#include <ostream>

namespace HTTPProxy {

inline constexpr std::uint32_t kMessageMagic = 0x5155564F;  // 'QUVO'
inline constexpr std::uint32_t kMessageVersion = 1;
inline constexpr std::uint32_t kRequestKind = 0;

// The wire layout, for code that builds a message in a buffer by hand.
struct MessageHeader {
  std::uint32_t magic = kMessageMagic;
  std::uint32_t size = 8;  // header bytes after this field
  std::uint32_t version = kMessageVersion;
  std::uint32_t kind = kRequestKind;
};
static_assert(sizeof(MessageHeader) == 16);

// Writes a request's header (kind 0).
void WriteMessageHeader(std::ostream& out);

// Stores the kind and skips header bytes beyond the four fields. A wrong magic,
// a version other than 1, a size below 8 or a short stream fail the stream.
void ReadMessageHeader(std::istream& in, std::uint32_t& kind);

}  // namespace HTTPProxy
