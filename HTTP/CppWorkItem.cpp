/*
 * Runs a function object as a loop item: the static callback gets the item itself back as its
 * context.
 */
#include "HTTP/CppWorkItem.h"

#include <utility>

CppWorkItem::CppWorkItem(WorkLoop* loop, std::function<bool()> function) : function(std::move(function)) {
  Init(loop, &CppWorkItem::Run, this);
}

CppWorkItem::~CppWorkItem() {
  Detach();
  WaitUntilIdle();
}

void CppWorkItem::Run(WorkLoopItem*, void* context) { static_cast<CppWorkItem*>(context)->function(); }
