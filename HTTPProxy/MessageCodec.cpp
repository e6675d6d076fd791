/*
 * Writes and reads the length-prefixed parts of proxy messages on standard streams. Writers
 * compute each record's length before its first byte, so nothing has to be patched afterwards.
 * Readers carry a running byte count against the head's declared length and report trouble through
 * the stream's state, so callers test the stream instead of a return value.
 */
#include "HTTPProxy/MessageCodec.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "HTTPProxy/WireIntegers.h"

namespace HTTPProxy {
namespace {

constexpr std::size_t kLengthWord = 4;

// Throws rather than truncating, since a shortened length word would make the reader take text for
// the next length.
std::uint32_t CheckedLength(std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("proxy message part longer than 4 GiB");
  }
  return static_cast<std::uint32_t>(length);
}

template <typename Map>
void WriteAnyStringMap(std::ostream& out, const Map& map) {
  WriteU32(out, CheckedLength(map.size()));
  for (const auto& [key, value] : map) {
    WriteString(out, key);
    WriteString(out, value);
  }
}

template <typename Map>
std::size_t StringMapSize(const Map& map) {
  std::size_t size = kLengthWord;
  for (const auto& [key, value] : map) {
    // Each pair costs two length words and its text: one pair "ab" and "cde" makes the map 4 + 8 +
    // 5 = 17 bytes.
    size += 2 * kLengthWord + key.size() + value.size();
  }
  return size;
}

// Room left before `limit`, or none when `count` is already past it.
std::uint32_t Remaining(std::uint32_t count, std::uint32_t limit) { return count < limit ? limit - count : 0; }

}  // namespace

void WriteString(std::ostream& out, std::string_view text) {
  WriteU32(out, CheckedLength(text.size()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void WriteStringMap(std::ostream& out, const HTTP::HeaderMap& map) { WriteAnyStringMap(out, map); }

void WriteStringMap(std::ostream& out, const std::map<std::string, std::string>& map) {
  WriteAnyStringMap(out, map);
}

std::string ReadString(std::istream& in, std::uint32_t& count, std::uint32_t limit) {
  count += kLengthWord;
  std::uint32_t length = 0;
  if (!ReadU32(in, length)) {
    return {};
  }
  // The count already includes the length word: entering with count 4 and limit 20 leaves room for
  // 12 bytes of text.
  if (length > Remaining(count, limit)) {
    in.setstate(std::ios::failbit);
    return {};
  }
  // Grows only as bytes actually arrive.
  std::string text;
  constexpr std::uint32_t kPiece = 4096;
  while (text.size() < length) {
    const std::size_t piece = std::min<std::size_t>(kPiece, length - text.size());
    const std::size_t start = text.size();
    text.resize(start + piece);
    if (!in.read(text.data() + start, static_cast<std::streamsize>(piece))) {
      return {};
    }
  }
  count += length;
  return text;
}

HTTP::HeaderMap ReadStringMap(std::istream& in, std::uint32_t& count, std::uint32_t limit) {
  count += kLengthWord;
  std::uint32_t entries = 0;
  // Every entry needs at least its two length words, so with 20 bytes left a count of 2 may pass
  // and 3 is refused before the loop starts.
  if (!ReadU32(in, entries) || entries > Remaining(count, limit) / (2 * kLengthWord)) {
    in.setstate(std::ios::failbit);
    return {};
  }
  HTTP::HeaderMap map;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::string key = ReadString(in, count, limit);
    std::string value = ReadString(in, count, limit);
    if (!in) {
      in.setstate(std::ios::failbit);
      return {};
    }
    map.emplace(std::move(key), std::move(value));
  }
  return map;
}

void WriteRequestHead(std::ostream& out, const HTTP::Request& request) {
  // Must match the four writes below byte for byte, as the length goes out ahead of them.
  const std::size_t headLength = 2 * kLengthWord + request.method.size() + request.path.size() +
                                 StringMapSize(request.headers) + StringMapSize(request.query);
  WriteU32(out, CheckedLength(headLength));
  WriteString(out, request.method);
  WriteString(out, request.path);
  WriteStringMap(out, request.headers);
  WriteStringMap(out, request.query);
}

void ReadResponseHead(std::istream& in, ResponseHead& head) {
  std::uint32_t headLength = 0;
  std::uint32_t status = 0;
  if (!ReadU32(in, headLength) || !ReadU32(in, status)) {
    return;
  }
  if (headLength > kMaxResponseHeadLength) {
    in.setstate(std::ios::failbit);
    return;
  }
  head.status = static_cast<std::int32_t>(status);
  // The head length covers the status word just read, but not its own word.
  std::uint32_t count = kLengthWord;
  head.headers = ReadStringMap(in, count, headLength);
  // Also keeps the subtraction below from wrapping: a declared length of 4 with an empty map ends
  // at count 8 and fails here.
  if (!in || headLength < count) {
    in.setstate(std::ios::failbit);
    return;
  }
  // If the stream ends during this skip, only eofbit is set, which good() notices and fail() does
  // not.
  in.ignore(headLength - count);
}

void WriteField(std::ostream& out, std::string_view name, std::string_view value) {
  WriteU32(out, CheckedLength(2 * kLengthWord + name.size() + value.size()));
  WriteString(out, name);
  WriteString(out, value);
}

}  // namespace HTTPProxy
