#pragma once
// An item of ordered children found by name. A name maps to the child of that
// name added last; earlier ones stay in the children (and in files) but are no
// longer found by name.

#include <cstddef>
#include <map>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "analyzer/framework/Item.h"
#include "analyzer/framework/ValueItems.h"

namespace Grandel {

class ContainerItem : public Item {
 public:
  using Children = std::vector<boost::shared_ptr<Item>>;

  explicit ContainerItem(const UString& name) : Item(kContainerType, name) {}

  // True when the container or any child changed.
  bool IsChanged() const override;
  void WriteValue(XMLWriter& writer) override;

  // Marks the container changed. Adding the container to itself throws kParamErr.
  void Add(const boost::shared_ptr<Item>& item);
  // Removes that very item (not one of the same name); the name index is
  // rebuilt from the remaining children, the changed flag left alone.
  void Remove(const boost::shared_ptr<Item>& item);

  boost::shared_ptr<Item> First() const;
  const Children& GetChildren() const { return children_; }
  // The child the name maps to, when it has that type.
  boost::shared_ptr<Item> Find(OSType type, const UString& name) const;
  boost::shared_ptr<SInt32Item> FindSInt32(const UString& name) const;
  boost::shared_ptr<DoubleItem> FindDouble(const UString& name) const;
  boost::shared_ptr<UStringItem> FindText(const UString& name) const;
  boost::shared_ptr<ContainerItem> FindContainer(const UString& name) const;

  boost::shared_ptr<SInt32Item> AddSInt32(const UString& name, std::int32_t value);
  boost::shared_ptr<DoubleItem> AddDouble(const UString& name, double value);
  boost::shared_ptr<UStringItem> AddText(const UString& name, const UString& value);
  boost::shared_ptr<ContainerItem> AddContainer(const UString& name);

 private:
  template <typename Kind>
  boost::shared_ptr<Kind> FindKind(OSType type, const UString& name) const {
    return boost::dynamic_pointer_cast<Kind>(Find(type, name));
  }
  template <typename Kind, typename... Arguments>
  boost::shared_ptr<Kind> AddKind(Arguments&&... arguments) {
    auto item = boost::make_shared<Kind>(std::forward<Arguments>(arguments)...);
    Add(item);
    return item;
  }

  Children children_;
  std::map<UString, std::size_t> index_;
};

}  // namespace Grandel
