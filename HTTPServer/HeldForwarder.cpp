#include "HTTPServer/HeldForwarder.h"

#include <optional>

#include "DriverCommon/Log/Log.h"
#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/RequestBuilder.h"
#include "HTTPServer/InterfaceWrites.h"
#include "HTTPServer/ListLongPoll.h"

namespace {

// The mark of the restart into update mode, which the interface takes from this service alone.
constexpr char kServiceMarkHeader[] = "QUVO-Header";
constexpr char kServiceMark[] = "proxy";

// Keeps the forwarded request's place until its answer is dropped: the body
// may still be coming from the interface while it is sent.
class PlaceHoldingHandler : public HTTP::RequestBodyHandler {
 public:
  PlaceHoldingHandler(std::unique_ptr<HTTP::RequestBodyHandler> forwarded, HTTP::HeldRequestLimit::Place place)
      : forwarded_(std::move(forwarded)), place_(std::move(place)) {}

  bool TakesBody() const override { return forwarded_->TakesBody(); }
  void HandleField(std::string name, std::string value) override {
    forwarded_->HandleField(std::move(name), std::move(value));
  }

  HTTP::Response Finish() override {
    HTTP::Response answer = forwarded_->Finish();
    auto place = std::make_shared<HTTP::HeldRequestLimit::Place>(std::move(*place_));
    place_.reset();
    answer.onSent = [place, sent = std::move(answer.onSent)](bool complete) {
      if (sent) sent(complete);
    };
    return answer;
  }

 private:
  std::unique_ptr<HTTP::RequestBodyHandler> forwarded_;
  std::optional<HTTP::HeldRequestLimit::Place> place_;
};

}  // namespace

std::unique_ptr<HTTP::RequestBodyHandler> HeldForwarder::Handle(HTTP::Request request) {
  if (HTTP::FindHeader(request.headers, kServiceMarkHeader)) {
    TESSARO_LOG(kLogInfo, "Refused %s %s carrying %s\n", request.method.c_str(), request.path.c_str(),
                kServiceMarkHeader);
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(
        HTTP::MakeErrorResponse(400, request.headers, "QUVO-Header is this service's own"));
  }
  if (IsWrite(request)) {
    if (!FromOwnOrigin(request)) {
      TESSARO_LOG(kLogInfo, "Refused %s %s from origin %s\n", request.method.c_str(), request.path.c_str(),
                  HTTP::FindHeader(request.headers, "Origin")->c_str());
      return std::make_unique<HTTP::IgnoredRequestBodyHandler>(
          HTTP::MakeErrorResponse(403, request.headers, "Pages of another origin may not change it"));
    }
    if (!CarriesInterfacePassword(request)) {
      TESSARO_LOG(kLogInfo, "Refused %s %s without the interface's password\n", request.method.c_str(),
                  request.path.c_str());
      return std::make_unique<HTTP::IgnoredRequestBodyHandler>(PasswordNeededResponse(request.headers));
    }
  }
  return Forward(std::move(request));
}

std::unique_ptr<HTTP::RequestBodyHandler> HeldForwarder::RestartIntoUpdateMode(HTTP::Request request) {
  request.headers.erase(kServiceMarkHeader);
  request.headers.emplace(kServiceMarkHeader, kServiceMark);
  return Forward(std::move(request));
}

std::unique_ptr<HTTP::RequestBodyHandler> HeldForwarder::Forward(HTTP::Request request) {
  // A request whose body is still to come holds its place while the body
  // comes, which takes no thread and may take long: such requests get at most
  // half the places, so clients that send their bodies slowly never leave the
  // interfaces' pages without one.
  const std::string length = HTTP::GetHeader(request, "Content-Length");
  const bool bodyToCome = !length.empty() && length != "0";
  std::optional<HTTP::HeldRequestLimit::Place> place = held_->Take(bodyToCome ? held_->Maximum() / 2 : 0);
  if (!place) {
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(MakeTooManyWaitingResponse(request.headers));
  }
  return std::make_unique<PlaceHoldingHandler>(forwarder_->Handle(std::move(request)), std::move(*place));
}
