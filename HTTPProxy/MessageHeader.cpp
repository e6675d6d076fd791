/*
 * Writes and checks the fixed header that precedes every message body, field by field through the
 * stream.
 */
#include "HTTPProxy/MessageHeader.h"

#include "HTTPProxy/WireIntegers.h"

namespace HTTPProxy {

void WriteMessageHeader(std::ostream& out) {
  const MessageHeader header;
  WriteU32(out, header.magic);
  WriteU32(out, header.size);
  WriteU32(out, header.version);
  WriteU32(out, header.kind);
}

void ReadMessageHeader(std::istream& in, std::uint32_t& kind) {
  std::uint32_t magic = 0;
  if (!ReadU32(in, magic) || magic != kMessageMagic) {
    in.setstate(std::ios::failbit);
    return;
  }
  std::uint32_t size = 0;
  std::uint32_t version = 0;
  if (!ReadU32(in, size) || !ReadU32(in, version) || version != kMessageVersion) {
    in.setstate(std::ios::failbit);
    return;
  }
  if (!ReadU32(in, kind)) {
    return;
  }
  // The size counts the version and kind words already read, so a smaller one would wrap the
  // subtraction below; a size of 12 skips 4 bytes.
  if (size < 8) {
    in.setstate(std::ios::failbit);
    return;
  }
  in.ignore(size - 8);
}

}  // namespace HTTPProxy
