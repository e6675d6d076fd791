/*
 * Creates the chain before the server that shares it, so processors added or removed later change
 * what is being served.
 */
#include "HTTP/HTTPCore.h"

#include <utility>

HTTPCore::HTTPCore(int port, HTTP::ServerLimits limits)
    : chain(std::make_shared<HTTP::ProcessorChain>()), server(chain, port, limits) {}

void HTTPCore::AddProcessor(std::shared_ptr<HTTP::Processor> processor) { chain->Add(std::move(processor)); }

void HTTPCore::RemoveProcessor(std::shared_ptr<HTTP::Processor> processor) { chain->Remove(std::move(processor)); }
