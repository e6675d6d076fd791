#pragma once
// The request protocol both device lists share: GET only, the version a client
// knows in "If-None-Match", held until the list moves past it or 10 s pass.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HTTP/HeldRequestLimit.h"
#include "HTTP/LongPollProcessor.h"
#include "HTTP/Optional.h"
#include "HTTP/Processor.h"

// A version number as a client presents it in "If-None-Match": one unsigned
// decimal number, leading white space allowed, nothing after it.
std::optional<std::uint64_t> ParseETag(const std::string& text);

using ListProducer = std::function<quvo::optional<HTTP::Response>(std::uint64_t knownVersion)>;

inline constexpr double kListHoldSeconds = 10.0;
inline constexpr int kListRetryAfterSeconds = 1;

// 503 with "Retry-After" for a request that would wait while every place of the
// held-request limit is taken.
HTTP::Response MakeTooManyWaitingResponse(const HTTP::HeaderMap& requestHeaders);

// Where a producer may run: only on the long poll's loop thread, or on any
// thread, in which case a list the client has not seen is answered on the
// request's own thread without a hand-off.
enum class ProducerThreads { kLoopOnly, kAny };

// 405 for a method other than GET; otherwise the list from `produce` once it
// answers for the presented version (0 when none or unreadable), or 304 with
// an empty body after 10 s. A request that must wait takes a place of `held`;
// with none left it is answered 503 at once with "Retry-After", and the pages
// ask again after that pause.
std::unique_ptr<HTTP::RequestBodyHandler> HandleListRequest(const HTTP::Request& request, LongPollProcessor& longPoll,
                                                            HTTP::HeldRequestLimit& held, const ListProducer& produce,
                                                            ProducerThreads threads);

// The list's 200 answer: JSON with the version in "ETag", as clients have
// always seen it (the counter's low 32 bits as a signed number).
HTTP::Response MakeListResponse(std::string json, std::uint64_t version);
