#pragma once
// The command handlers and the chain that commands walk, from the focus
// along each handler's successor.

#include <set>
#include <vector>

#include "analyzer/framework/Command.h"

namespace Grandel {

class RequestHandler {
 public:
  // A handler given itself as successor gets none.
  explicit RequestHandler(RequestHandler* next = nullptr);
  // Moves the focus past this handler when it is on the focus's chain, and
  // every handler whose successor this was takes this one's successor.
  virtual ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  virtual bool CanHandle(const Command& command);
  virtual bool HandleCommand(const Command& command);
  virtual void BecomeFocus();
  // False keeps the focus.
  virtual bool ResignFocus();

  RequestHandler* GetNext() const { return next_; }
  void SetNext(RequestHandler* next) { next_ = next == this ? nullptr : next; }

 private:
  RequestHandler* next_;
};

class ChainOfCommand {
 public:
  static ChainOfCommand& Instance();
  virtual ~ChainOfCommand() = default;

  // False with no focus; otherwise the first handler from the focus that can
  // handle the command and does. A handler's exception ends the walk as handled.
  bool Dispatch(const Command& command);
  bool CanHandleFrom(RequestHandler* start, const Command& command);
  bool SetFocus(RequestHandler* handler);
  RequestHandler* GetFocus() const { return focus_; }

  // The handler has the focus, without a successor, for the scope's life;
  // then the previous focus has it again (unless that handler is gone).
  class FocusScope {
   public:
    explicit FocusScope(RequestHandler* handler);
    ~FocusScope();
    FocusScope(const FocusScope&) = delete;
    FocusScope& operator=(const FocusScope&) = delete;
    bool Switched() const { return switched_; }

   private:
    friend class ChainOfCommand;
    ChainOfCommand& chain_;
    RequestHandler* handler_;
    RequestHandler* previousFocus_;
    RequestHandler* previousNext_;
    bool switched_;
    bool previousFocusDestroyed_ = false;
  };

 private:
  friend class RequestHandler;
  void Added(RequestHandler* handler);
  void Removed(RequestHandler* handler);

  RequestHandler* focus_ = nullptr;
  std::set<RequestHandler*> handlers_;
  std::vector<FocusScope*> scopes_;
};

}  // namespace Grandel
