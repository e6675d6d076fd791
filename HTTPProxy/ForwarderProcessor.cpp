#include "HTTPProxy/ForwarderProcessor.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HTTP/ErrorResponse.h"
#include "HTTP/StreamableIStream.h"
#include "HTTPProxy/MessageCodec.h"
#include "HTTPProxy/MessageHeader.h"
#include "HTTPProxy/ProxyStream.h"

namespace HTTPProxy {
namespace {

// The body of a forwarded answer. The stream under it ends like a complete one
// when the interface's answer breaks off; this tells the server the difference,
// so a cut answer is never sent as if it were whole.
class AnswerBody : public quvo::Streamable {
 public:
  explicit AnswerBody(std::unique_ptr<quvo::ErrorableIStream> stream)
      : stream_(stream.get()), body_(std::move(stream), false) {}

  ReadResult Read(char* buffer, size_t offset, size_t max) override {
    ReadResult result = body_.Read(buffer, offset, max);
    if (result.IsEnd() && stream_->Failed()) {
      return ReadResult::Failure();
    }
    return result;
  }

 private:
  quvo::ErrorableIStream* stream_;  // owned by body_
  quvo::IStreamStreamable body_;
};

using Field = std::pair<std::string, std::string>;

}  // namespace

class ForwarderProcessor::Impl {
 public:
  class RequestBodyHandler;

  Impl(std::uint32_t routeTag, std::string prefix, std::shared_ptr<Sender> sender,
       std::shared_ptr<Receiver> receiver)
      : routeTag_(routeTag), prefix_(std::move(prefix)), sender_(std::move(sender)), receiver_(std::move(receiver)) {}

  bool CanHandle(const HTTP::Request& request) const { return request.path.starts_with(prefix_); }

  std::unique_ptr<HTTP::RequestBodyHandler> Forward(HTTP::Request request);
  // Sends the request as one message and waits for the start of the answer.
  HTTP::Response Exchange(const HTTP::Request& forwarded, const std::vector<Field>& fields);

 private:
  std::uint32_t routeTag_;
  std::string prefix_;  // with its "/"
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<Receiver> receiver_;
  std::atomic<std::uint32_t> messageCounter_{1};
};

// The interface assembles only a few messages at once, and a message it has
// begun holds one of those places until its end: a request goes to it only
// once its body has come whole, so a client that sends its body slowly holds
// nothing on the interface while it does.
class ForwarderProcessor::Impl::RequestBodyHandler : public HTTP::RequestBodyHandler {
 public:
  RequestBodyHandler(Impl& forwarder, HTTP::Request forwarded)
      : forwarder_(forwarder), forwarded_(std::move(forwarded)) {}

  // Kept as the pieces came: the interface joins a name's consecutive pieces.
  void HandleField(std::string name, std::string value) override {
    fields_.emplace_back(std::move(name), std::move(value));
  }

  HTTP::Response Finish() override { return forwarder_.Exchange(forwarded_, std::exchange(fields_, {})); }

 private:
  Impl& forwarder_;
  HTTP::Request forwarded_;
  std::vector<Field> fields_;
};

std::unique_ptr<HTTP::RequestBodyHandler> ForwarderProcessor::Impl::Forward(HTTP::Request request) {
  HTTP::Request forwarded{std::move(request.method), request.path.substr(prefix_.size() - 1),
                          std::move(request.query), std::move(request.headers)};
  return std::make_unique<RequestBodyHandler>(*this, std::move(forwarded));
}

HTTP::Response ForwarderProcessor::Impl::Exchange(const HTTP::Request& forwarded, const std::vector<Field>& fields) {
  const std::uint32_t messageId = messageCounter_.fetch_add(1) + 1;
  std::unique_ptr<quvo::Streamable> reader = Receiver::Expect(receiver_, routeTag_, messageId, kAnswerTimeoutSeconds);
  {
    OStream stream(routeTag_, messageId, sender_);
    // A message that could not be written whole is never taken by the
    // interface as a complete one.
    try {
      WriteMessageHeader(stream);
      WriteRequestHead(stream, forwarded);
      for (const auto& [name, value] : fields) WriteField(stream, name, value);
    } catch (...) {
      stream.Abort();
      throw;
    }
  }
  std::unique_ptr<quvo::ErrorableIStream> in = quvo::MakeStreamableIStream(std::move(reader));
  std::uint32_t kind = 0;
  ReadMessageHeader(*in, kind);
  if (!in->good()) {
    return HTTP::MakeErrorResponse(500, {}, "Could not communicate with the device, bad context");
  }
  ResponseHead head;
  ReadResponseHead(*in, head);
  if (!in->good()) {
    return HTTP::MakeErrorResponse(500, {}, "Could not communicate with the device, bad header");
  }
  return HTTP::Response(head.status, std::move(head.headers), std::make_unique<AnswerBody>(std::move(in)), {});
}

ForwarderProcessor::ForwarderProcessor(std::uint32_t routeTag, std::shared_ptr<Sender> sender,
                                       std::shared_ptr<Receiver> receiver, std::string prefix)
    : impl_(std::make_unique<Impl>(routeTag, prefix + "/", std::move(sender), std::move(receiver))) {}

ForwarderProcessor::~ForwarderProcessor() = default;

bool ForwarderProcessor::CanHandle(const HTTP::Request& request) { return impl_->CanHandle(request); }

std::unique_ptr<HTTP::RequestBodyHandler> ForwarderProcessor::Handle(HTTP::Request request) {
  return impl_->Forward(std::move(request));
}

}  // namespace HTTPProxy
