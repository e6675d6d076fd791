/*
 * Routes a command from the focused handler along the successor links until one handles it.
 * Handlers enter the process-wide chain in their constructor and leave it in their destructor,
 * which repairs the focus, the links and the open focus scopes that name them. A FocusScope moves
 * the focus for its lifetime and is kept in the chain's list so that this repair reaches it.
 */
#include "analyzer/framework/RequestHandler.h"

#include <algorithm>
#include <cstdio>

namespace Grandel {

RequestHandler::RequestHandler(RequestHandler* next) : next_(next == this ? nullptr : next) {
  ChainOfCommand::Instance().Added(this);
}

RequestHandler::~RequestHandler() { ChainOfCommand::Instance().Removed(this); }

bool RequestHandler::CanHandle(const Command&) { return false; }

bool RequestHandler::HandleCommand(const Command&) { return false; }

void RequestHandler::BecomeFocus() {}

bool RequestHandler::ResignFocus() { return true; }

ChainOfCommand& ChainOfCommand::Instance() {
  static ChainOfCommand chain;
  return chain;
}

void ChainOfCommand::Added(RequestHandler* handler) { handlers_.insert(handler); }

void ChainOfCommand::Removed(RequestHandler* handler) {
  handlers_.erase(handler);
  RequestHandler* successor = handler->GetNext();
  bool onFocusChain = false;
  for (RequestHandler* walk = focus_; walk; walk = walk->GetNext()) {
    if (walk == handler) {
      onFocusChain = true;
      break;
    }
  }
  if (onFocusChain && successor != focus_) {
    // When the handler itself has the focus, its derived part is already gone, so this call runs
    // the base version and returns true.
    if (focus_->ResignFocus()) {
      focus_ = successor;
      if (successor) {
        successor->BecomeFocus();
      }
    }
  }
  // Nobody may walk into the destroyed handler later: its predecessors skip it.
  for (RequestHandler* other : handlers_) {
    if (other->GetNext() == handler) {
      other->SetNext(successor);
    }
  }
  if (focus_ == handler) {
    focus_ = successor;
  }
  for (FocusScope* scope : scopes_) {
    if (scope->previousFocus_ == handler) {
      scope->previousFocus_ = nullptr;
      scope->previousFocusDestroyed_ = true;
    }
    if (scope->previousNext_ == handler) {
      scope->previousNext_ = successor;
    }
    if (scope->handler_ == handler) {
      scope->handler_ = nullptr;
    }
  }
}

bool ChainOfCommand::CanHandleFrom(RequestHandler* start, const Command& command) {
  for (RequestHandler* handler = start; handler; handler = handler->GetNext()) {
    try {
      if (handler->CanHandle(command)) {
        return true;
      }
    } catch (...) {
      // A throwing handler counts as unable and the walk goes on, whereas Dispatch stops and
      // reports the command as handled.
      std::printf("A RequestHandler allowed an exception to escape from CanHandle");
    }
  }
  return false;
}

bool ChainOfCommand::Dispatch(const Command& command) {
  for (RequestHandler* handler = focus_; handler; handler = handler->GetNext()) {
    try {
      // A handler that can handle the command but returns false passes it on to its successor.
      if (handler->CanHandle(command) && handler->HandleCommand(command)) {
        return true;
      }
    } catch (...) {
      std::printf("Caught exception while dispatching RequestHandler::HandleCommand ");
      return true;
    }
  }
  return false;
}

bool ChainOfCommand::SetFocus(RequestHandler* handler) {
  // Focusing the same handler again calls neither ResignFocus nor BecomeFocus.
  if (handler == focus_) {
    return true;
  }
  if (focus_ && !focus_->ResignFocus()) {
    return false;
  }
  // Set before the call, so GetFocus() inside BecomeFocus already returns the new handler.
  focus_ = handler;
  if (handler) {
    handler->BecomeFocus();
  }
  return true;
}

ChainOfCommand::FocusScope::FocusScope(RequestHandler* handler)
    : chain_(ChainOfCommand::Instance()),
      handler_(handler),
      previousFocus_(chain_.focus_),
      previousNext_(handler ? handler->GetNext() : nullptr),
      switched_(false) {
  chain_.scopes_.push_back(this);
  if (handler_) {
    // With the successor cut, commands that this handler leaves unhandled end here instead of
    // reaching the handlers behind it.
    handler_->SetNext(nullptr);
  }
  switched_ = chain_.SetFocus(handler_);
}

ChainOfCommand::FocusScope::~FocusScope() {
  std::erase(chain_.scopes_, this);
  // A previous focus that was destroyed meanwhile is not brought back.
  if (!previousFocusDestroyed_) {
    chain_.SetFocus(previousFocus_);
  }
  if (handler_) {
    handler_->SetNext(previousNext_);
  }
}

}  // namespace Grandel
