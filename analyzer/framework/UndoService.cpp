/*
 * Collects changes into named actions and stacks the finished ones. BeginGroup and EndGroup count
 * nesting, so only the outermost pair opens and closes an action, and RecordChange writes into the
 * one that is open. The registry, sorted by address for binary search, decides whose changes are
 * accepted. Object and service point at each other, so whichever is destroyed first clears the
 * link.
 */
#include "analyzer/framework/UndoService.h"

#include <algorithm>

namespace Grandel {

Undoable::~Undoable() {
  if (service_) {
    service_->Unregister(this);
  }
}

void Undoable::RecordChange(std::unique_ptr<UndoItem> before, std::unique_ptr<UndoItem> after) {
  if (service_) {
    service_->RecordChange(this, std::move(before), std::move(after));
  }
}

UndoService::~UndoService() {
  undoStack_.clear();
  redoStack_.clear();
  // Unregister shrinks the registry, which ends the loop, and still reads the open action, so that
  // one is released last.
  while (!registry_.empty()) {
    Undoable* undoable = registry_.back();
    Unregister(undoable);
    undoable->service_ = nullptr;
  }
  openAction_.reset();
}

bool UndoService::IsRegistered(Undoable* undoable) const {
  return std::binary_search(registry_.begin(), registry_.end(), undoable);
}

void UndoService::Register(Undoable* undoable) {
  // Registering again, even with this same service, first drops the changes already recorded for
  // the object.
  if (undoable->service_) {
    undoable->service_->Unregister(undoable);
  }
  undoable->service_ = this;
  const auto place = std::lower_bound(registry_.begin(), registry_.end(), undoable);
  if (place == registry_.end() || *place != undoable) {
    registry_.insert(place, undoable);
  }
}

void UndoService::Unregister(Undoable* undoable) {
  for (auto* stack : {&undoStack_, &redoStack_}) {
    for (const auto& action : *stack) {
      action->changes_.erase(undoable);
    }
  }
  // An entry left in the open action would be stacked with a pointer to an
  // object that may be gone.
  if (openAction_) {
    openAction_->changes_.erase(undoable);
  }
  const auto place = std::lower_bound(registry_.begin(), registry_.end(), undoable);
  if (place != registry_.end() && *place == undoable) {
    registry_.erase(place);
  }
  if (undoable->service_ == this) {
    undoable->service_ = nullptr;
  }
}

void UndoService::BeginGroup(const UString& name) {
  if (nesting_ == 0) {
    openAction_ = std::make_unique<Action>(name);
  }
  ++nesting_;
}

void UndoService::EndGroup() {
  if (nesting_ == 0) {
    return;
  }
  if (nesting_ == 1) {
    // A group that recorded nothing is discarded and leaves the redo stack alone.
    if (openAction_ && !openAction_->changes_.empty()) {
      undoStack_.push_back(std::move(openAction_));
      redoStack_.clear();
      while (undoStack_.size() > static_cast<std::size_t>(limit_)) {
        undoStack_.erase(undoStack_.begin());
      }
    }
    openAction_.reset();
  }
  --nesting_;
}

void UndoService::RecordChange(Undoable* undoable, std::unique_ptr<UndoItem> before, std::unique_ptr<UndoItem> after) {
  if (!openAction_ || !IsRegistered(undoable)) {
    return;
  }
  auto [entry, added] = openAction_->changes_.try_emplace(undoable);
  // Within one action, A to B and then B to C keeps A as before and C as after; the later before
  // state is dropped.
  if (added) {
    entry->second.before = std::move(before);
  }
  entry->second.after = std::move(after);
}

}  // namespace Grandel
