/*
 * Gathers quick changes into one undo group: the first opens it, later ones push the timer back,
 * and Fire closes it and has the next menu adder update its menus.
 */
#include "analyzer/Source/UndoListManager.h"

#include <cmath>

#include "analyzer/Source/Value.h"
#include "analyzer/framework/CurrentTime.h"

UndoListManager::UndoListManager(GrandelMenuAdder* next) : GrandelMenuAdder(next) {}

UndoListManager::~UndoListManager() {
  Stop();
  // Values outlive the list: none may report a change to it afterwards.
  for (Grandel::Undoable* undoable : Registered()) {
    if (auto* value = dynamic_cast<Value*>(undoable); value && value->GetUndoList() == this) value->SetUndoList(nullptr);
  }
}

void UndoListManager::ChangeMade(UString label) {
  if (!groupOpen_) {
    BeginGroup(label);
    groupOpen_ = true;
  }
  const double deadline = Grandel::CurrentTime() + kClosingDelay;
  // Changes at 10.00, 10.05 and 10.15 s start the timer at the first and third only, sparing a
  // restart per drag step.
  if (std::fabs(deadline - lastRestartTime_) > kRestartSlack) {
    SetPeriod(kClosingDelay);
    Start(false);
    lastRestartTime_ = deadline;
  }
}

void UndoListManager::Fire() {
  Stop();
  lastRestartTime_ = 0.0;
  if (!groupOpen_) return;
  EndGroup();
  groupOpen_ = false;
  if (GetNextAdder()) GetNextAdder()->UpdateMenus();
}
