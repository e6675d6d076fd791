/*
 * Decides from a request's head whether it goes on to the interface and which places it holds
 * meanwhile. Handle turns away the service's mark, then a body on a request that changes nothing,
 * then writes from another origin or without the password; RestartIntoUpdateMode skips these
 * checks and sets the mark itself. Both end in Forward, which sorts the request by kind, takes its
 * places and wraps the forwarder's handler so that the places last as long as the answer.
 */
#include "HTTPServer/HeldForwarder.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "DriverCommon/Log/Log.h"
#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/RequestBuilder.h"
#include "HTTPServer/InterfaceWrites.h"
#include "HTTPServer/ListLongPoll.h"
#include "platform/base/Decimal.h"

struct HeldForwarder::Places {
  explicit Places(std::shared_ptr<SharedForwardedPlaces> shared) : shared(std::move(shared)) {}

  const std::shared_ptr<SharedForwardedPlaces> shared;
  HTTP::HeldRequestLimit polls{kPollsPerInterface};
  HTTP::HeldRequestLimit uploads{kUploadsPerInterface};
};

namespace {

// The mark of the restart into update mode, which the interface takes from this service alone.
constexpr char kServiceMarkHeader[] = "QUVO-Header";
constexpr char kServiceMark[] = "proxy";

// Chooses the limits in Forward. kPage is any request without a body that is not a poll, so a
// write with "Content-Length: 0" counts as one too.
enum class Kind { kPage, kPoll, kSettingsWrite, kUpload };

// Whether the request's head announces a body.
bool AnnouncesBody(const HTTP::Request& request) {
  if (!HTTP::GetHeader(request, "Transfer-Encoding").empty()) {
    return true;
  }
  const std::string length = HTTP::GetHeader(request, "Content-Length");
  const auto bytes = platform::ParseDecimal<std::uint64_t>(length);
  // A length that cannot be read counts as a body: "0" gives false, "12" and "abc" give true.
  return !length.empty() && !(bytes && *bytes == 0);
}

Kind KindOf(const HTTP::Request& request, const std::string& pollPath) {
  // Without "If-None-Match" a GET of the same path is no poll and takes a page's place.
  if (request.method == "GET" && request.path == pollPath && HTTP::FindHeader(request.headers, "If-None-Match")) {
    return Kind::kPoll;
  }
  if (!AnnouncesBody(request)) {
    return Kind::kPage;
  }
  // A chunked body's length shows only once it has come.
  const auto bytes = platform::ParseDecimal<std::uint64_t>(HTTP::GetHeader(request, "Content-Length"));
  // A length of 16384 is still a settings write and 16385 is an upload. A missing or unreadable
  // length also makes an upload, the kind with the tighter limits.
  return bytes && *bytes <= HeldForwarder::kSettingsWriteBytes ? Kind::kSettingsWrite : Kind::kUpload;
}

// The places a request holds, with the limits they come from.
struct HeldPlaces {
  std::shared_ptr<HeldForwarder::Places> owner;  // first: it outlives the places
  std::vector<HTTP::HeldRequestLimit::Place> taken;

  // Places from earlier calls stay in `taken` when a later call fails and go back when this object
  // is destroyed, so calls can be chained with && without any undoing.
  bool Take(HTTP::HeldRequestLimit& limit, std::size_t leaving = 0) {
    std::optional<HTTP::HeldRequestLimit::Place> place = limit.Take(leaving);
    if (place) taken.push_back(std::move(*place));
    return place.has_value();
  }
};

// Keeps the forwarded request's places until its answer is dropped: the body
// may still be coming from the interface while it is sent.
class PlaceHoldingHandler : public HTTP::RequestBodyHandler {
 public:
  PlaceHoldingHandler(std::unique_ptr<HTTP::RequestBodyHandler> forwarded, HeldPlaces places)
      : forwarded_(std::move(forwarded)), places_(std::make_shared<HeldPlaces>(std::move(places))) {}

  bool TakesBody() const override { return forwarded_->TakesBody(); }
  void ExpectBody(std::size_t length) override { forwarded_->ExpectBody(length); }
  void HandleField(std::string name, std::string value) override {
    forwarded_->HandleField(std::move(name), std::move(value));
  }

  HTTP::Response Finish() override {
    HTTP::Response answer = forwarded_->Finish();
    // The callback owns the places, so they are freed when it is destroyed, not when it is called;
    // copies of it share them through the pointer. The forwarder's own callback is kept inside and
    // still gets its call.
    answer.onSent = [places = std::move(places_), sent = std::move(answer.onSent)](bool complete) {
      if (sent) sent(complete);
    };
    return answer;
  }

 private:
  std::unique_ptr<HTTP::RequestBodyHandler> forwarded_;
  std::shared_ptr<HeldPlaces> places_;
};

std::unique_ptr<HTTP::RequestBodyHandler> Refuse(HTTP::Response refusal) {
  return std::make_unique<HTTP::IgnoredRequestBodyHandler>(std::move(refusal));
}

}  // namespace

HeldForwarder::HeldForwarder(std::shared_ptr<HTTP::Processor> forwarder, const std::string& prefix,
                             std::shared_ptr<SharedForwardedPlaces> shared)
    : forwarder_(std::move(forwarder)),
      pollPath_(prefix + "/datastore"),
      places_(std::make_shared<Places>(std::move(shared))) {}

std::unique_ptr<HTTP::RequestBodyHandler> HeldForwarder::Handle(HTTP::Request request) {
  if (HTTP::FindHeader(request.headers, kServiceMarkHeader)) {
    TESSARO_LOG(kLogInfo, "Refused %s %s carrying %s\n", request.method.c_str(), request.path.c_str(),
                kServiceMarkHeader);
    return Refuse(HTTP::MakeErrorResponse(400, request.headers, "QUVO-Header is this service's own"));
  }
  if (!IsWrite(request) && AnnouncesBody(request)) {
    // Its body would hold a place writes need, sent without the password.
    TESSARO_LOG(kLogInfo, "Refused %s %s announcing a body\n", request.method.c_str(), request.path.c_str());
    return Refuse(HTTP::MakeErrorResponse(400, request.headers, "A request that changes nothing carries no body"));
  }
  if (IsWrite(request)) {
    if (!FromOwnOrigin(request)) {
      // "Origin" is present here, because FromOwnOrigin accepts a request without one; if that
      // rule changes, this pointer may be null.
      TESSARO_LOG(kLogInfo, "Refused %s %s from origin %s\n", request.method.c_str(), request.path.c_str(),
                  HTTP::FindHeader(request.headers, "Origin")->c_str());
      return Refuse(HTTP::MakeErrorResponse(403, request.headers, "Pages of another origin may not change it"));
    }
    if (!CarriesInterfacePassword(request)) {
      TESSARO_LOG(kLogInfo, "Refused %s %s without the interface's password\n", request.method.c_str(),
                  request.path.c_str());
      return Refuse(PasswordNeededResponse(request.headers));
    }
  }
  return Forward(std::move(request));
}

std::unique_ptr<HTTP::RequestBodyHandler> HeldForwarder::RestartIntoUpdateMode(HTTP::Request request) {
  // Erased first so that the service's value is the only one under this name, whatever the request
  // carried.
  request.headers.erase(kServiceMarkHeader);
  request.headers.emplace(kServiceMarkHeader, kServiceMark);
  return Forward(std::move(request));
}

std::unique_ptr<HTTP::RequestBodyHandler> HeldForwarder::Forward(HTTP::Request request) {
  SharedForwardedPlaces& shared = *places_->shared;
  const std::size_t maximum = shared.requests.Maximum();
  HeldPlaces held{places_, {}};
  bool placed = false;
  switch (KindOf(request, pollPath_)) {
    case Kind::kPoll:
      // The interface's own limit is asked first, so a crowded interface is turned away without
      // touching the shared polls. If the shared place is missing, the own one goes back when
      // `held` is destroyed.
      placed = held.Take(places_->polls) && held.Take(shared.polls);
      break;
    case Kind::kPage:
      placed = held.Take(shared.requests);
      break;
    case Kind::kSettingsWrite:
      // With 64 shared places, a settings write must leave 64 / 4 = 16 of them free.
      placed = held.Take(shared.requests, maximum / 4);
      break;
    case Kind::kUpload:
      // With the same 64, an upload must leave 64 - 16 = 48 free, so uploads can never fill more
      // than 16 between them, however many interfaces they go to.
      placed = held.Take(places_->uploads) && held.Take(shared.requests, maximum - maximum / 4);
      break;
  }
  if (!placed) {
    return Refuse(MakeTooManyWaitingResponse(request.headers));
  }
  // The forwarder is called only once the places are taken. If it throws, `held` has not been
  // moved from yet and gives them back.
  return std::make_unique<PlaceHoldingHandler>(forwarder_->Handle(std::move(request)), std::move(held));
}
