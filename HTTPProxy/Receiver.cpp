/*
 * Routes answer packets to the handler registered for their route tag and message id, and forgets
 * a handler once its answer is complete, failed or no longer read. Expect must register the key
 * before the answer arrives, since packets without a handler are dropped. Handlers are aborted and
 * queried while the receiver's mutex is held, so those methods must not call back into the
 * receiver.
 */
#include "HTTPProxy/Receiver.h"

#include "HTTP/MultiThreadStream.h"
#include "HTTPProxy/StreamPusherCommandHandler.h"

namespace HTTPProxy {

Receiver::~Receiver() { CloseAll(); }

void Receiver::Start() {
  std::lock_guard lock(mutex_);
  started_ = true;
}

void Receiver::HandlePacket(const Packet& packet) {
  // The shared copy keeps the handler alive outside the lock, even if CloseAll clears the map
  // while it works on the packet.
  std::shared_ptr<CommandHandler> handler;
  {
    std::lock_guard lock(mutex_);
    if (!started_) {
      return;
    }
    const auto found = handlers_.find(Key(packet.routeTag, packet.messageId));
    if (found != handlers_.end()) {
      handler = found->second;
    }
  }
  if (handler) {
    const int result = handler->HandlePacket(packet);
    if (result == CommandHandler::kFailed) {
      handler->Abort();
    }
    if (result != CommandHandler::kMorePackets) {
      std::lock_guard lock(mutex_);
      const auto found = handlers_.find(Key(packet.routeTag, packet.messageId));
      // CloseAll and a new Expect may have come in between: remove only this one.
      if (found != handlers_.end() && found->second == handler) {
        handlers_.erase(found);
      }
    }
  }
  // Runs even after a packet that matched no handler, so abandoned answers need no packet of their
  // own to be removed.
  Purge();
}

void Receiver::Purge() {
  std::lock_guard lock(mutex_);
  for (auto entry = handlers_.begin(); entry != handlers_.end();) {
    if (entry->second->IsFinished()) {
      entry->second->Abort();
      entry = handlers_.erase(entry);
    } else {
      ++entry;
    }
  }
}

void Receiver::CloseAll() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, handler] : handlers_) {
      handler->Abort();
    }
    handlers_.clear();
  }
  std::lock_guard lock(mutex_);
  started_ = false;
}

std::unique_ptr<quvo::Streamable> Receiver::Expect(const std::shared_ptr<Receiver>& receiver, std::uint32_t routeTag,
                                                   std::uint32_t messageId, std::optional<double> timeoutSeconds) {
  quvo::MultiThreadStream stream = quvo::MakeMultiThreadStream(timeoutSeconds);
  auto handler = std::make_shared<StreamPusherCommandHandler>(std::move(stream.writer));
  std::lock_guard lock(receiver->mutex_);
  if (receiver->started_) {
    // A key still in use keeps its handler; the new one goes away with this
    // scope, which ends its stream at once.
    receiver->handlers_.emplace(Key(routeTag, messageId), handler);
  } else {
    // No packet will feed this stream, so it is closed now instead of being left to its timeout.
    handler->Abort();
  }
  return std::move(stream.reader);
}

}  // namespace HTTPProxy

