#pragma once
// Saved states of undoable objects.

#include <memory>

#include "analyzer/framework/UString.h"

namespace Grandel {

class UndoItem {
 public:
  virtual ~UndoItem() = default;
};

template <typename T>
class SimpleUndoItem : public UndoItem {
 public:
  explicit SimpleUndoItem(const T& value) : value_(value) {}
  const T& GetValue() const { return value_; }

 private:
  T value_;
};

// The text of a SimpleUndoItem<UString>; empty for any other item.
inline UString UndoItemString(const UndoItem* item) {
  const auto* text = dynamic_cast<const SimpleUndoItem<UString>*>(item);
  return text ? text->GetValue() : UString();
}

}  // namespace Grandel
