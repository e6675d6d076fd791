#pragma once
// Undo steps. Changes of registered objects made between BeginGroup and the
// matching EndGroup form one named action keeping, per object, its state
// before the first change and after the last. At most ten actions are kept;
// a new action clears the redo stack. GUI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/UString.h"
#include "analyzer/framework/UndoItem.h"

namespace Grandel {

class UndoService;

// An object whose state can be restored. Destroying it while registered
// unregisters it, so no service keeps a pointer to it.
class Undoable {
 public:
  Undoable() = default;
  virtual ~Undoable();
  Undoable(const Undoable&) = delete;
  Undoable& operator=(const Undoable&) = delete;

  virtual void ApplyUndoItem(const UndoItem* item) = 0;

  // Hands the service the states before and after a change; without a
  // service both are dropped.
  void RecordChange(std::unique_ptr<UndoItem> before, std::unique_ptr<UndoItem> after);
  UndoService* GetService() const { return service_; }

 private:
  friend class UndoService;
  UndoService* service_ = nullptr;
};

class UndoService : private Noncopyable<void> {
 public:
  struct Change {
    std::unique_ptr<UndoItem> before;
    std::unique_ptr<UndoItem> after;
  };
  class Action {
   public:
    explicit Action(const UString& name) : name_(name) {}
    virtual ~Action() = default;
    const UString& GetName() const { return name_; }
    const std::map<Undoable*, Change>& GetChanges() const { return changes_; }

   private:
    friend class UndoService;
    UString name_;
    std::map<Undoable*, Change> changes_;
  };

  static constexpr std::int32_t kDefaultLimit = 10;

  UndoService() = default;
  virtual ~UndoService();

  // Moves the object here from any service it was registered with.
  void Register(Undoable* undoable);
  // Drops the object's entries from every action, the open one included, and
  // the object from the registry; clears its service when it names this one.
  void Unregister(Undoable* undoable);

  void BeginGroup(const UString& name);
  void EndGroup();
  // Kept only for a registered object while a group is open.
  void RecordChange(Undoable* undoable, std::unique_ptr<UndoItem> before, std::unique_ptr<UndoItem> after);

  const std::vector<std::unique_ptr<Action>>& UndoStack() const { return undoStack_; }
  const Action* OpenAction() const { return openAction_.get(); }
  std::int32_t Nesting() const { return nesting_; }
  const std::vector<Undoable*>& Registered() const { return registry_; }

 private:
  bool IsRegistered(Undoable* undoable) const;

  std::vector<Undoable*> registry_;                 // sorted by address
  std::vector<std::unique_ptr<Action>> undoStack_;  // oldest first
  std::vector<std::unique_ptr<Action>> redoStack_;
  std::unique_ptr<Action> openAction_;
  std::int32_t nesting_ = 0;
  std::int32_t limit_ = kDefaultLimit;
};

}  // namespace Grandel
