#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HTTP/Processor.h"
#include "HTTP/Request.h"

namespace HTTP {

// The ordered processors of one server: the first that accepts a request gets
// it. Processors come and go while the server runs; one lock serialises every
// change and every lookup, so CanHandle and the path rewrite never run twice
// at once and must not call back into the chain.
class ProcessorChain {
 public:
  // Appends the processor unless this very object is already in the chain.
  void Add(std::shared_ptr<Processor> processor);
  // Takes the first entry holding this very object out, keeping the order of the rest.
  void Remove(std::shared_ptr<Processor> processor);
  // An empty function switches rewriting off.
  void SetPathRewrite(std::function<std::string(std::string)> rewrite);
  // Rewrites the request's path (the rewritten path stays in the request) and
  // returns the first processor that accepts it, or nothing. The returned
  // reference keeps the processor alive even when it is removed meanwhile.
  std::shared_ptr<Processor> FindProcessor(Request& request);

 private:
  std::vector<std::shared_ptr<Processor>> processors;
  std::function<std::string(std::string)> pathRewrite;
  std::mutex mutex;
};

}  // namespace HTTP
