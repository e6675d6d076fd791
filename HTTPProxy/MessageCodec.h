#pragma once
// The parts of proxy messages that need the HTTP records: request heads and
// field records written by the computer, response heads read back from the
// interface. Strings are a u32 length and the bytes, string maps a u32 count
// and the key/value pairs in the map's own order.

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "HTTP/HeaderMap.h"
#include "HTTP/Request.h"

namespace HTTPProxy {

// A response head longer than this is refused before anything is allocated;
// real heads are a few hundred bytes.
inline constexpr std::uint32_t kMaxResponseHeadLength = 64 * 1024;

struct ResponseHead {
  std::int32_t status = 0;
  HTTP::HeaderMap headers;
};

void WriteString(std::ostream& out, std::string_view text);
void WriteStringMap(std::ostream& out, const HTTP::HeaderMap& map);
void WriteStringMap(std::ostream& out, const std::map<std::string, std::string>& map);

// `count` grows by every byte consumed, length words included. A declared
// length that would take `count` beyond `limit` fails the stream before any
// room is made for it; so does a stream that ends early. Failures give an
// empty string or map.
std::string ReadString(std::istream& in, std::uint32_t& count, std::uint32_t limit);
// Entries are inserted, so of two keys equal but for case the first read stays.
HTTP::HeaderMap ReadStringMap(std::istream& in, std::uint32_t& count, std::uint32_t limit);

// Head length, method, path, headers, query.
void WriteRequestHead(std::ostream& out, const HTTP::Request& request);
// Head length, status, headers; head bytes beyond them are skipped. A head
// longer than kMaxResponseHeadLength, or shorter than its parts, fails the
// stream.
void ReadResponseHead(std::istream& in, ResponseHead& head);

// One record: its length (8 + name and value lengths), the name, the value.
void WriteField(std::ostream& out, std::string_view name, std::string_view value);

}  // namespace HTTPProxy
