/*
 * Keeps each thread's level in a thread-local variable and bug-checks a move in the wrong
 * direction. A level only feeds comparisons such as RequireIrqlBelow, and changing it does not
 * affect other threads.
 */
#include "platform/kernel/Irql.h"

#include <string>

#include "platform/kernel/BugCheck.h"

namespace {
thread_local KIRQL currentIrql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() { return currentIrql; }

// An equal level passes, so raises nest, each caller keeping its own old level.
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
  if (newIrql < currentIrql) {
    platform::kernel::BugCheck(platform::kernel::kIrqlNotLessOrEqual, "KeRaiseIrql to a lower level");
  }
  *oldIrql = currentIrql;
  currentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > currentIrql) {
    platform::kernel::BugCheck(platform::kernel::kIrqlNotLessOrEqual, "KeLowerIrql to a higher level");
  }
  currentIrql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

namespace platform::kernel {

void RequireIrqlBelow(KIRQL limit, const char* operation) {
  if (currentIrql >= limit) {
    BugCheck(kIrqlNotLessOrEqual,
             std::string(operation) + " at IRQL " + std::to_string(currentIrql));
  }
}

}  // namespace platform::kernel
