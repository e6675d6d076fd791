/*
 * Answers a GET for a list at once or holds it until the list changes. HandleListRequest reads the
 * version the client knows from "If-None-Match", asks the producer for something newer and, if
 * there is nothing, waits in the LongPollProcessor while holding one of the limited places.
 * MakeListResponse writes the version as the "ETag" that a client sends back with its next
 * request.
 */
#include "HTTPServer/ListLongPoll.h"

#include <cctype>
#include <string_view>

#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "platform/base/Decimal.h"

std::optional<std::uint64_t> ParseETag(const std::string& text) {
  std::string_view digits(text);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front()))) {
    digits.remove_prefix(1);
  }
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);  // as formatted extraction takes it; a '-' after it is still refused
  }
  // " 7" and "+7" both give 7, while a tag in quotation marks gives no value.
  return platform::ParseDecimal<std::uint64_t>(digits);
}

std::unique_ptr<HTTP::RequestBodyHandler> HandleListRequest(const HTTP::Request& request, LongPollProcessor& longPoll,
                                                            HTTP::HeldRequestLimit& held, const ListProducer& produce,
                                                            ProducerThreads threads) {
  auto answer = [](HTTP::Response response) {
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(std::move(response));
  };
  if (request.method != "GET") {
    return answer(HTTP::MakeErrorResponse(405, request.headers, {}));
  }
  std::uint64_t knownVersion = 0;
  if (const std::string* presented = HTTP::FindHeader(request.headers, "If-None-Match")) {
    // A tag that cannot be read counts as version 0, the same as no tag.
    knownVersion = ParseETag(*presented).value_or(0);
  }
  // Where any thread may call the producer, a list that is ready goes out without taking a place.
  // Otherwise the producer is only handed to Wait, and even a ready list needs a place.
  if (threads == ProducerThreads::kAny) {
    if (quvo::optional<HTTP::Response> list = produce(knownVersion)) {
      return answer(std::move(*list));
    }
  }
  // A local, so the place is kept until Wait has returned and is freed on every way out.
  std::optional<HTTP::HeldRequestLimit::Place> place = held.Take();
  if (!place) {
    return answer(MakeTooManyWaitingResponse(request.headers));
  }
  LongPollProcessor::Timeout notModified{kListHoldSeconds,
                                         HTTP::Response(304, {}, std::make_unique<quvo::EmptyStreamable>(), {})};
  // The producer is captured by copy, so the callback does not depend on the caller's reference.
  // When the hold time runs out, the client gets the empty 304 instead.
  return answer(longPoll.Wait([produce, knownVersion] { return produce(knownVersion); }, std::move(notModified)));
}

// HeldForwarder gives this answer too when a place is missing, so a change here also reaches
// forwarded requests.
HTTP::Response MakeTooManyWaitingResponse(const HTTP::HeaderMap& requestHeaders) {
  HTTP::Response busy = HTTP::MakeErrorResponse(503, requestHeaders, "Too many requests are waiting");
  busy.headers.emplace("Retry-After", std::to_string(kListRetryAfterSeconds));
  return busy;
}

HTTP::Response MakeListResponse(std::string json, std::uint64_t version) {
  // The tag shows the low 32 bits of the version as a signed number: 7 and 4294967303 both show as
  // 7, and 4294967295 shows as -1.
  const std::int32_t shownVersion = static_cast<std::int32_t>(static_cast<std::uint32_t>(version));
  return HTTP::Response(200, {{"ETag", std::to_string(shownVersion)}, {"Content-Type", "application/json"}},
                        std::make_unique<quvo::FullStringStreamable>(std::move(json)), {});
}
