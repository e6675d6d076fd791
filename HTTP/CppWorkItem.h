#pragma once

#include <functional>

#include "DriverCommon/WorkLoop/WorkItem.h"

// A work item that runs a function object on its loop; the loop ignores the
// function's result, and an empty function throws std::bad_function_call there.
class CppWorkItem : public WorkItem {
 public:
  CppWorkItem(WorkLoop* loop, std::function<bool()> function);
  // Takes the item off its loop and waits for a run in progress before the
  // function goes, so a callback never calls a destroyed function. Not to be
  // destroyed from its own callback.
  ~CppWorkItem() override;

 private:
  static void Run(WorkLoopItem* item, void* context);

  std::function<bool()> function;
};
