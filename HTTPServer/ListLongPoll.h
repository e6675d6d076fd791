#pragma once
// The request protocol both device lists share: GET only, the version a client
// knows in "If-None-Match", held until the list moves past it or 10 s pass.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HTTP/LongPollProcessor.h"
#include "HTTP/Optional.h"
#include "HTTP/Processor.h"

// A version number as a client presents it in "If-None-Match": one unsigned
// decimal number, leading white space allowed, nothing after it.
std::optional<std::uint64_t> ParseETag(const std::string& text);

using ListProducer = std::function<quvo::optional<HTTP::Response>(std::uint64_t knownVersion)>;

inline constexpr double kListHoldSeconds = 10.0;

// 405 for a method other than GET; otherwise the list from `produce` once it
// answers for the presented version (0 when none or unreadable), or 304 with
// an empty body after 10 s. With `hold` false the list is produced at once.
std::unique_ptr<HTTP::RequestBodyHandler> HandleListRequest(const HTTP::Request& request, LongPollProcessor& longPoll,
                                                            const ListProducer& produce, bool hold = true);

// The list's 200 answer: JSON with the version in "ETag", as clients have
// always seen it (the counter's low 32 bits as a signed number).
HTTP::Response MakeListResponse(std::string json, std::uint64_t version);
