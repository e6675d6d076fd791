/*
 * Passes a broken kernel rule to the installed handler, then prints it and aborts if the handler
 * returns or none is set.
 */
#include "platform/kernel/BugCheck.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform::kernel {
namespace {

std::mutex handlerLock;
BugCheckHandler& Handler() {
  static BugCheckHandler handler;
  return handler;
}

}  // namespace

void BugCheck(ULONG code, const std::string& text) {
  // Called from a copy outside the lock, so a handler may itself call SetBugCheckHandler without
  // deadlocking.
  BugCheckHandler handler;
  {
    std::lock_guard lock(handlerLock);
    handler = Handler();
  }
  if (handler) handler(code, text);
  std::fprintf(stderr, "*** kernel bug check 0x%02X: %s\n", code, text.c_str());
  std::abort();
}

BugCheckHandler SetBugCheckHandler(BugCheckHandler handler) {
  std::lock_guard lock(handlerLock);
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace platform::kernel
