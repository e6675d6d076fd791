/*
 * Keeps children in the order they were added, together with an index from name to position in
 * that vector. Adding appends and points the name at the new position; removing shifts positions,
 * so the index is built again. The typed finders go through Find, which checks the type code, and
 * then cast; the typed adders create the item and pass it to Add.
 */
#include "analyzer/framework/ContainerItem.h"

#include <algorithm>

#include "analyzer/framework/FrameworkErrors.h"

namespace Grandel {

bool ContainerItem::IsChanged() const {
  return Item::IsChanged() ||
         std::any_of(children_.begin(), children_.end(), [](const auto& child) { return child->IsChanged(); });
}

void ContainerItem::Add(const boost::shared_ptr<Item>& item) {
  if (item.get() == this) {
    ThrowParamErr();
  }
  children_.push_back(item);
  // Assignment, not insert, so that a repeated name moves to the newest child.
  index_[item->GetName()] = children_.size() - 1;
  SetChanged(true);
}

void ContainerItem::Remove(const boost::shared_ptr<Item>& item) {
  const auto found = std::find(children_.begin(), children_.end(), item);
  if (found == children_.end()) {
    return;
  }
  // Only the first occurrence goes if the same item was added twice.
  children_.erase(found);
  index_.clear();
  // Ascending order lets the last child of a repeated name win again, as in Add. With children A,
  // B, A, removing the last one makes A map to 0.
  for (std::size_t i = 0; i < children_.size(); ++i) {
    index_[children_[i]->GetName()] = i;
  }
}

boost::shared_ptr<Item> ContainerItem::First() const {
  return children_.empty() ? boost::shared_ptr<Item>() : children_.front();
}

boost::shared_ptr<Item> ContainerItem::Find(OSType type, const UString& name) const {
  const auto found = index_.find(name);
  // The type is tested only on the child the name maps to: a later child of another type hides an
  // earlier one of the wanted type, and the result is empty.
  if (found == index_.end() || children_[found->second]->GetType() != type) {
    return {};
  }
  return children_[found->second];
}

boost::shared_ptr<SInt32Item> ContainerItem::FindSInt32(const UString& name) const {
  return FindKind<SInt32Item>(kSInt32Type, name);
}
boost::shared_ptr<DoubleItem> ContainerItem::FindDouble(const UString& name) const {
  return FindKind<DoubleItem>(kDoubleType, name);
}
boost::shared_ptr<UStringItem> ContainerItem::FindText(const UString& name) const {
  return FindKind<UStringItem>(kTextType, name);
}
boost::shared_ptr<ContainerItem> ContainerItem::FindContainer(const UString& name) const {
  return FindKind<ContainerItem>(kContainerType, name);
}

boost::shared_ptr<SInt32Item> ContainerItem::AddSInt32(const UString& name, std::int32_t value) {
  return AddKind<SInt32Item>(name, value);
}
boost::shared_ptr<DoubleItem> ContainerItem::AddDouble(const UString& name, double value) {
  return AddKind<DoubleItem>(name, value);
}
boost::shared_ptr<UStringItem> ContainerItem::AddText(const UString& name, const UString& value) {
  return AddKind<UStringItem>(name, value);
}
boost::shared_ptr<ContainerItem> ContainerItem::AddContainer(const UString& name) {
  return AddKind<ContainerItem>(name);
}

}  // namespace Grandel
