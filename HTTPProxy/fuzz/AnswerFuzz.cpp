// Any bytes as an interface's answer message, cut into packets and fed to a
// forwarder's receiver: the forwarder answers with the interface's head or its
// own 500, never allocates for lengths the message does not hold, and never
// hands out more body than the message carried.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HTTP/StreamableReader.h"
#include "HTTPProxy/ForwarderProcessor.h"
#include "HTTPProxy/ProxyStream.h"

namespace {

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Takes the request and, once its last packet has gone, hands the receiver
// the answer: the interface answers only a request it has whole.
class Answering : public HTTPProxy::Sender {
 public:
  Answering(std::shared_ptr<HTTPProxy::Receiver> receiver, std::vector<std::unique_ptr<HTTPProxy::Packet>> answer)
      : receiver_(std::move(receiver)), answer_(std::move(answer)) {}
  void Send(std::unique_ptr<HTTPProxy::Packet> packet) override {
    if (!(packet->flags & HTTPProxy::kLastPacket)) return;
    for (const auto& piece : answer_) receiver_->HandlePacket(*piece);
  }

 private:
  std::shared_ptr<HTTPProxy::Receiver> receiver_;
  std::vector<std::unique_ptr<HTTPProxy::Packet>> answer_;
};

class Collect : public HTTPProxy::Sender {
 public:
  void Send(std::unique_ptr<HTTPProxy::Packet> packet) override { packets.push_back(std::move(packet)); }
  std::vector<std::unique_ptr<HTTPProxy::Packet>> packets;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::uint32_t kRoute = HTTPProxy::FourCharCode("HTTP");
  auto receiver = std::make_shared<HTTPProxy::Receiver>();
  receiver->Start();
  auto answer = std::make_shared<Collect>();
  {
    HTTPProxy::OStream stream(kRoute, 2, answer);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  HTTPProxy::ForwarderProcessor forwarder(kRoute, std::make_shared<Answering>(receiver, std::move(answer->packets)),
                                          receiver, "");
  auto handler = forwarder.Handle(HTTP::Request{"GET", "/datastore", {}, {}});

  HTTP::Response response = handler->Finish();
  Require(response.body != nullptr);
  const quvo::ReadAllResult body = quvo::ReadAll(*response.body);
  std::size_t headerBytes = 0;
  for (const auto& [name, value] : response.headers) {
    headerBytes += name.size() + value.size();
  }
  if (response.status != 500 || body.bytes.find("Could not communicate") == std::string::npos) {
    Require(headerBytes + body.bytes.size() <= size);
  }
  return 0;
}
