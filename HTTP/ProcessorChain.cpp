/*
 * Keeps the processors in order and picks one per request; each method holds the mutex for its
 * whole run, so a lookup sees the list either before or after a change.
 */
#include "HTTP/ProcessorChain.h"

#include <algorithm>

namespace HTTP {

void ProcessorChain::Add(std::shared_ptr<Processor> processor) {
  std::lock_guard lock(mutex);
  if (std::find(processors.begin(), processors.end(), processor) == processors.end())
    processors.push_back(std::move(processor));
}

void ProcessorChain::Remove(std::shared_ptr<Processor> processor) {
  std::lock_guard lock(mutex);
  auto found = std::find(processors.begin(), processors.end(), processor);
  if (found != processors.end()) processors.erase(found);
}

void ProcessorChain::SetPathRewrite(std::function<std::string(std::string)> rewrite) {
  std::lock_guard lock(mutex);
  pathRewrite = std::move(rewrite);
}

std::shared_ptr<Processor> ProcessorChain::FindProcessor(Request& request) {
  std::lock_guard lock(mutex);
  // Runs before the loop, so CanHandle and whoever later handles the request see the rewritten
  // path.
  if (pathRewrite) request.path = pathRewrite(std::move(request.path));
  for (const auto& processor : processors) {
    if (processor->CanHandle(request)) return processor;
  }
  return nullptr;
}

}  // namespace HTTP
