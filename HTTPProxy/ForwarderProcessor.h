#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HTTP/Processor.h"
#include "HTTPProxy/Receiver.h"
#include "HTTPProxy/Sender.h"

namespace HTTPProxy {

// How long each piece of an interface's answer is waited for.
inline constexpr double kAnswerTimeoutSeconds = 15.0;

// Carries requests under a path prefix to one interface, each once its body
// has come whole, and streams its answer back. One per client of an interface; the route tag is that client's
// four-character type, so the driver routes the answer back to it.
class ForwarderProcessor : public HTTP::Processor {
 public:
  class Impl;

  // `prefix` has no trailing "/" ("/" plus the interface's identifier, or empty
  // for a program that forwards every path unchanged).
  ForwarderProcessor(std::uint32_t routeTag, std::shared_ptr<Sender> sender, std::shared_ptr<Receiver> receiver,
                     std::string prefix);
  ~ForwarderProcessor() override;

  // Paths that begin with the prefix plus "/", byte for byte.
  bool CanHandle(const HTTP::Request& request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace HTTPProxy
