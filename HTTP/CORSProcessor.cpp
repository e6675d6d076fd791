#include "HTTP/CORSProcessor.h"

#include "HTTP/IgnoredRequestBodyHandler.h"

namespace HTTP {
namespace {

class CORSRequestBodyHandler : public RequestBodyHandler {
 public:
  explicit CORSRequestBodyHandler(std::unique_ptr<RequestBodyHandler> inner) : inner_(std::move(inner)) {}

  bool TakesBody() const override { return inner_->TakesBody(); }
  void HandleField(std::string name, std::string value) override {
    inner_->HandleField(std::move(name), std::move(value));
  }

  Response Finish() override {
    Response response = inner_->Finish();
    AddCORSHeaders(response);
    return response;
  }

 private:
  std::unique_ptr<RequestBodyHandler> inner_;
};

// Every origin may read, and hold its reads with "If-None-Match"; none may
// write or send a password: no page of another origin needs to, and a grant
// of both to every origin let any site's page change what it reached.
Response MakePreflightResponse() {
  return Response(200,
                  {{"Access-Control-Allow-Methods", "GET"},
                   {"Access-Control-Allow-Headers", "If-None-Match"},
                   {"Access-Control-Allow-Origin", "*"},
                   {"Access-Control-Max-Age", "3600"}},
                  std::make_unique<quvo::EmptyStreamable>(), {});
}

}  // namespace

CORSProcessor::CORSProcessor(std::unique_ptr<Processor> inner) : inner_(std::move(inner)) {}

bool CORSProcessor::CanHandle(const Request& request) { return inner_->CanHandle(request); }

std::unique_ptr<RequestBodyHandler> CORSProcessor::Handle(Request request) {
  if (request.method == "OPTIONS") {
    return std::make_unique<IgnoredRequestBodyHandler>(MakePreflightResponse());
  }
  auto handler = inner_->Handle(std::move(request));
  if (!handler) {
    return nullptr;  // the server answers a missing handler itself
  }
  return std::make_unique<CORSRequestBodyHandler>(std::move(handler));
}

void AddCORSHeaders(Response& response) {
  std::string exposed;
  const char* separator = "";
  for (const auto& [name, value] : response.headers) {
    exposed += separator;
    exposed += name;
    separator = ",";
  }
  response.headers.emplace("Access-Control-Allow-Origin", "*");
  response.headers.emplace("Access-Control-Expose-Headers", std::move(exposed));
}

}  // namespace HTTP
